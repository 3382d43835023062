#pragma once

#include <glib-object.h>

#include <memory>

namespace tapdeck {

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object != nullptr) g_object_unref(object);
  }
};

// Owns one reference to a GObject.
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

}  // namespace tapdeck
