#include "platform/json_strict.h"

#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

namespace vb {
namespace {

// Builds the value from the library's SAX events and checks each object's
// keys as they arrive, so a document costs time in proportion to its size.
// (The library's DOM parser with a callback walks the parent array again at
// the end of every object, which made an array of n objects cost n².)
template <class J>
class StrictBuilder {
 public:
  using number_integer_t = typename J::number_integer_t;
  using number_unsigned_t = typename J::number_unsigned_t;
  using number_float_t = typename J::number_float_t;
  using string_t = typename J::string_t;
  using binary_t = typename J::binary_t;
  using object_t = typename J::object_t;

  explicit StrictBuilder(J& root) : root_(root) {}

  bool null() { return put(J(nullptr)); }
  bool boolean(bool v) { return put(J(v)); }
  bool number_integer(number_integer_t v) { return put(J(v)); }
  bool number_unsigned(number_unsigned_t v) { return put(J(v)); }
  bool number_float(number_float_t v, const string_t&) { return put(J(v)); }
  bool string(string_t& v) { return put(J(std::move(v))); }
  bool binary(binary_t& v) { return put(J::binary(std::move(v))); }

  bool start_object(std::size_t) {
    open(J::value_t::object);
    keys_.emplace_back();
    return true;
  }
  bool key(string_t& k) {
    if (!keys_.back().insert(k).second) duplicate_ = true;
    object_t& obj = *stack_.back()->template get_ptr<object_t*>();
    if constexpr (std::is_same_v<object_t, typename ordered_json::object_t>) {
      // The order-keeping map looks a key up by walking all of its entries;
      // the key is known to be new here (or the document is refused), so it
      // is appended directly.
      if (duplicate_) {
        slot_ = &obj[k];
      } else {
        using Base = typename object_t::Container;
        slot_ = &static_cast<Base&>(obj).emplace_back(std::move(k), J()).second;
      }
    } else {
      slot_ = &obj[std::move(k)];
    }
    return true;
  }
  bool end_object() {
    keys_.pop_back();
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    open(J::value_t::array);
    return true;
  }
  bool end_array() {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

  bool duplicate() const { return duplicate_; }

 private:
  // Where the next value goes: the root, the slot of the last key, or the end
  // of the open array. Returns the stored value.
  J* place(J&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    J& top = *stack_.back();
    if (top.is_array()) {
      auto& arr = *top.template get_ptr<typename J::array_t*>();
      arr.push_back(std::move(v));
      return &arr.back();
    }
    *slot_ = std::move(v);
    return slot_;
  }
  bool put(J&& v) {
    place(std::move(v));
    return true;
  }
  void open(typename J::value_t kind) { stack_.push_back(place(J(kind))); }

  J& root_;
  // The open containers, innermost last. Each points into its parent, which
  // gains no element until the child is closed, so the pointers stay valid.
  std::vector<J*> stack_;
  std::vector<std::unordered_set<string_t>> keys_;
  J* slot_ = nullptr;
  bool duplicate_ = false;
};

template <class J>
Result<J> parse_strict(std::string_view text) {
  J v;
  StrictBuilder<J> builder(v);
  const bool ok = J::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                               /*strict=*/true);
  if (!ok) return err("invalid JSON");
  if (builder.duplicate()) return err("duplicate key");
  return v;
}

}  // namespace

Result<json> parse_json_strict(std::string_view text) { return parse_strict<json>(text); }
Result<ordered_json> parse_ordered_json_strict(std::string_view text) {
  return parse_strict<ordered_json>(text);
}

std::string dump_json(const json& v, int indent) {
  return v.dump(indent, ' ', false, json::error_handler_t::replace);
}
std::string dump_json(const ordered_json& v, int indent) {
  return v.dump(indent, ' ', false, ordered_json::error_handler_t::replace);
}

}  // namespace vb
