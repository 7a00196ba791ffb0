/*
 * Turns the text of one page call into a CallMessage while the JSON parser runs, without first
 * building the whole document. Values arrive through scalar and open, and the depth and the
 * current top-level member decide whether each is kept as id, command, header or argument, or
 * dropped. A handler that returns false ends the parse after recording an error text. finish then
 * sorts the outcome into a usable call or a fault, keeping an id that was read before the parse
 * ended.
 */
#include "platform/page_message.h"

#include <set>
#include <utility>
#include <vector>

#include "platform/ipc.h"

namespace vb::ipc {
namespace {

using nlohmann::json;

// Builds the call from the parser's events. Only the members a call uses
// are kept; everything else is read past without building anything.
class CallReader {
 public:
  bool null() { return scalar(json(nullptr)); }
  bool boolean(bool b) { return scalar(json(b)); }
  bool number_integer(json::number_integer_t n) { return scalar(json(n)); }
  bool number_unsigned(json::number_unsigned_t n) { return scalar(json(n)); }
  bool number_float(json::number_float_t x, const json::string_t&) { return scalar(json(x)); }
  bool string(json::string_t& s) { return scalar(json(std::move(s))); }
  bool binary(json::binary_t&) { return scalar(json(nullptr)); }  // never produced by JSON text

  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  // The parser reports a key just before its value, so this only notes where that value belongs.
  // Repeated keys end the parse at the top level, directly inside headers, and at each level of
  // the arguments while they are being built.
  bool key(json::string_t& k) {
    if (depth_ == 1) {
      if (!top_keys_.insert(k).second) return duplicate(k);
      member_ = k == "id" ? Member::Id
                : k == "cmd" ? Member::Cmd
                : k == "headers" ? Member::Headers
                : k == "args" ? Member::Args
                : Member::Other;
      return true;
    }
    if (member_ == Member::Headers && depth_ == 2) {
      if (!header_keys_.insert(k).second) return duplicate(k);
      header_key_ = std::move(k);
      return true;
    }
    if (member_ == Member::Args && building()) {
      // Taken only at the arguments' first level, so an error deep inside still names the outer
      // argument. It must precede the move of k below.
      if (depth_ == 2) args_key_ = cut_text(k);
      auto& members = stack_.back()->get_ref<json::object_t&>();
      // The member starts as null and slot_ points at it; place or a container opened next fills
      // it in.
      auto [it, inserted] = members.try_emplace(std::move(k));
      if (!inserted) return duplicate(it->first);
      slot_ = &it->second;
    }
    // Keys nested in other members, or deeper inside headers, are passed over unchecked.
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) {
    const std::string what = e.what();
    if (what.find("surrogate") != std::string::npos)
      fail("a text holds a lone surrogate, which is not valid Unicode");
    else if (what.find("UTF-8") != std::string::npos)
      fail("a text is not valid UTF-8");
    else if (what.find("unexpected end of input") != std::string::npos)
      fail("not well-formed JSON (it ends early)");
    else  // the parser counts from 1
      fail("not well-formed JSON (at byte " + std::to_string(position) + ")");
    return false;
  }

  // Consumes the reader. The order of the checks matters: a malformed message or a missing command
  // outranks too deep arguments, because that last fault is reported for a named command. For
  // example, the text {"id":1, ends early but still yields id 1 with a Message fault.
  CallMessage finish() && {
    CallMessage m;
    m.id = std::move(id_);
    m.command = std::move(command_);
    m.headers = std::move(headers_);
    if (!error_.empty()) {
      m.fault = CallMessage::Fault::Message;
      m.error = "invalid message: " + error_;
      return m;
    }
    if (!m.command) {
      m.fault = CallMessage::Fault::Message;
      m.error = "invalid message: no command name";
      return m;
    }
    if (too_deep_) {
      m.fault = CallMessage::Fault::Args;
      m.error = "invalid args `" + (args_key_.empty() ? std::string("args") : args_key_) + "` for command `" +
                cut_text(*m.command) + "`: nested deeper than " + std::to_string(kMaxArgsDepth) + " levels";
      return m;
    }
    m.args = std::move(args_);
    return m;
  }

 private:
  enum class Member { Other, Id, Cmd, Headers, Args };

  bool building() const { return !too_deep_; }

  void fail(std::string text) {
    if (error_.empty()) error_ = std::move(text);
  }

  bool duplicate(const std::string& k) {
    fail("duplicate key `" + cut_text(k) + "`");
    return false;
  }

  // Puts a new value where the parser is inside the arguments; its address.
  json* place(json&& v) {
    // Empty only when the arguments' own container has just been opened.
    if (stack_.empty()) {
      args_ = std::move(v);
      return &*args_;
    }
    json& parent = *stack_.back();
    if (parent.is_array()) {
      auto& items = parent.get_ref<json::array_t&>();
      items.push_back(std::move(v));
      // A later push_back may move the items, but it comes only after this child has closed and
      // left stack_. In [[1],[2]] the pointer to the first inner array is popped before the second
      // is added.
      return &items.back();
    }
    *slot_ = std::move(v);
    return slot_;
  }

  bool scalar(json&& v) {
    if (depth_ == 0) {
      fail("not a call object");
      return false;
    }
    if (depth_ == 1) {
      switch (member_) {
        case Member::Id:
          // An id of another type is dropped, which leaves the message without one; a cmd that is
          // not text likewise ends as a missing command name in finish.
          if (v.is_number() || v.is_string()) id_ = std::move(v);
          break;
        case Member::Cmd:
          if (v.is_string()) command_ = std::move(v.get_ref<std::string&>());
          break;
        case Member::Args: args_ = std::move(v); break;
        default: break;
      }
      return true;
    }
    // Without the headers_object_ test, "headers":["a"] would store a under an empty name.
    if (member_ == Member::Headers && depth_ == 2 && headers_object_) {
      if (v.is_string()) {
        std::string name = header_key_;
        for (char& c : name)
          if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        headers_[std::move(name)] = std::move(v.get_ref<std::string&>());
      }
      return true;
    }
    if (member_ == Member::Args && building()) place(std::move(v));
    return true;
  }

  bool open(bool object) {
    if (depth_ == 0) {
      if (!object) {
        fail("not a call object");
        return false;
      }
      depth_ = 1;
      return true;
    }
    ++depth_;
    if (member_ == Member::Args && building()) {
      // The arguments' own container is level 1.
      if (depth_ - 1 > kMaxArgsDepth) {
        // The call object is depth_ 1, so the arguments open at 2, level 256 sits at 257, and a
        // container at 258 lands here. The pointers go before the values they point into. Parsing
        // continues so that an id or cmd written after args is still read.
        too_deep_ = true;
        stack_.clear();
        args_.reset();
        return true;
      }
      stack_.push_back(place(object ? json::object() : json::array()));
    } else if (member_ == Member::Headers && depth_ == 2) {
      headers_object_ = object;
    }
    return true;
  }

  bool close() {
    // member_ still says Args when the call object itself closes after a final args member;
    // nothing is left to pop then.
    if (member_ == Member::Args && building() && depth_ >= 2 && !stack_.empty()) stack_.pop_back();
    --depth_;
    return true;
  }

  std::size_t depth_ = 0;
  Member member_ = Member::Other;
  std::set<std::string> top_keys_;

  std::optional<json> id_;
  std::optional<std::string> command_;

  bool headers_object_ = false;
  std::set<std::string> header_keys_;
  std::string header_key_;
  std::map<std::string, std::string> headers_;

  std::optional<json> args_;
  std::vector<json*> stack_;  // open containers inside the arguments
  json* slot_ = nullptr;      // the member whose value comes next
  std::string args_key_;      // the arguments' member being read (for messages)
  // Once set it stays set: the rest of the arguments is only counted by depth_, not stored.
  bool too_deep_ = false;

  std::string error_;
};

}  // namespace

CallMessage read_call_message(std::string_view text) {
  CallReader reader;
  (void)json::sax_parse(text.begin(), text.end(), &reader, json::input_format_t::json, true, false);
  // The parse result can be ignored because every handler that returns false has called fail
  // first. Text after the call object counts as an error, and so do comments in the JSON.
  return std::move(reader).finish();
}

}  // namespace vb::ipc
