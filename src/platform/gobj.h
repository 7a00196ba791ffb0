/*
 * Ties each GLib release function to a unique_ptr alias, so that an owner gives up its one
 * reference or allocation when it goes out of scope. Wrapping a raw pointer takes over the
 * reference the caller already holds; an object owned elsewhere goes through gref, which adds one
 * first.
 */
#pragma once
// RAII owners for GLib and GObject allocations.

#include <glib-object.h>
#include <glib.h>

#include <memory>

namespace vb {

struct GObjectUnref {
  void operator()(gpointer p) const { if (p) g_object_unref(p); }
};
struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};
struct GErrorFree {
  void operator()(GError* e) const { if (e) g_error_free(e); }
};
struct GBytesUnref {
  void operator()(GBytes* b) const { if (b) g_bytes_unref(b); }
};
struct GVariantUnref {
  void operator()(GVariant* v) const { if (v) g_variant_unref(v); }
};
struct GStrvFree {
  void operator()(gchar** v) const { g_strfreev(v); }
};
struct GHashTableUnref {
  void operator()(GHashTable* h) const { if (h) g_hash_table_unref(h); }
};

template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;
using GStr = std::unique_ptr<char, GFree>;
using GErr = std::unique_ptr<GError, GErrorFree>;
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;
using GStrv = std::unique_ptr<gchar*, GStrvFree>;
using GHashTablePtr = std::unique_ptr<GHashTable, GHashTableUnref>;

// Takes a new reference to an object that is owned elsewhere.
template <class T>
GPtr<T> gref(T* p) {
  return GPtr<T>(p ? static_cast<T*>(g_object_ref(p)) : nullptr);
}

// Out-parameter adapter for GError**: `GErr e; f(..., out(e));`
class GErrorOut {
 public:
  explicit GErrorOut(GErr& owner) : owner_(owner) {}
  // Runs at the end of the full expression holding out(e), so the GErr is filled only then; read
  // it after that expression, not within it.
  ~GErrorOut() { owner_.reset(raw_); }
  operator GError**() { return &raw_; }

 private:
  GErr& owner_;
  // Must start null: GLib expects a GError** to point at no earlier error.
  GError* raw_ = nullptr;
};
inline GErrorOut out(GErr& e) { return GErrorOut(e); }

}  // namespace vb
