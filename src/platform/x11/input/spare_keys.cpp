/*
 * Lends keys that have no keysym to keysyms the layout lacks, and clears them again. refresh()
 * finds such keys; bind() reuses a binding, takes an unbound key, or replaces the least recently
 * used binding once its hold is over. bindings_ holds keys from spare_ alone, and a restored key
 * stays in spare_ for the next bind(). Changes are only queued on the connection here, so the
 * caller must see that they are sent.
 */
#include "platform/x11/input/spare_keys.hpp"

#include <algorithm>
#include <cstdlib>

namespace tapdeck {

void X11SpareKeys::refresh() {
  const xcb_setup_t* setup = xcb_get_setup(connection_);
  const int first = setup->min_keycode;
  const int count = setup->max_keycode - setup->min_keycode + 1;
  auto* reply = xcb_get_keyboard_mapping_reply(
      connection_, xcb_get_keyboard_mapping(connection_, setup->min_keycode, count), nullptr);
  // On failure the old sets stay as they are; before a first success, the next bind() reads again.
  if (reply == nullptr) return;
  read_ = true;
  keysymsPerKeycode_ = reply->keysyms_per_keycode;
  const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(reply);
  const int width = keysymsPerKeycode_;
  spare_.clear();
  std::map<xcb_keycode_t, Binding> kept;
  for (int index = 0; index < count && width > 0; ++index) {
    const auto key = static_cast<xcb_keycode_t>(first + index);
    const xcb_keysym_t* row = keysyms + static_cast<std::ptrdiff_t>(index) * width;
    auto bound = bindings_.find(key);
    // The server fills the other columns from the one written (the keysym's other case, the
    // second group): the first column tells whether the binding is still ours.
    if (bound != bindings_.end() && row[0] == bound->second.keysym) {
      kept.insert(*bound);
      spare_.insert(key);
    } else if (std::all_of(row, row + width, [](xcb_keysym_t keysym) { return keysym == 0; })) {
      spare_.insert(key);
    }
  }
  bindings_ = std::move(kept);
  std::free(reply);
}

std::optional<xcb_keycode_t> X11SpareKeys::bind(std::uint32_t keysym, TimePoint now,
                                                bool& changed) {
  if (!read_) refresh();
  for (auto& [key, binding] : bindings_) {
    if (binding.keysym == keysym) {
      // A repeat extends the hold and leaves changed alone, so it costs no round trip.
      binding.lastUse = now;
      return key;
    }
  }
  std::optional<xcb_keycode_t> chosen;
  for (xcb_keycode_t key : spare_) {
    if (bindings_.count(key) == 0) {
      chosen = key;
      break;
    }
  }
  if (!chosen) {
    auto oldest = std::min_element(bindings_.begin(), bindings_.end(), [](auto& a, auto& b) {
      return a.second.lastUse < b.second.lastUse;
    });
    // With a hold of 500 ms, a binding last used at 1000 ms can be replaced from 1500 ms on; until
    // then a client may still have to look up its meaning.
    if (oldest == bindings_.end() || now - oldest->second.lastUse < hold) return std::nullopt;
    chosen = oldest->first;
  }
  write(*chosen, keysym);
  bindings_[*chosen] = Binding{keysym, now};
  changed = true;
  return chosen;
}

std::optional<TimePoint> X11SpareKeys::nextFree() const {
  if (spare_.empty()) return std::nullopt;
  return nextExpiry();
}

std::optional<TimePoint> X11SpareKeys::nextExpiry() const {
  std::optional<TimePoint> earliest;
  for (const auto& [key, binding] : bindings_) {
    const TimePoint expiry = binding.lastUse + hold;
    if (!earliest || expiry < *earliest) earliest = expiry;
  }
  return earliest;
}

void X11SpareKeys::restoreExpired(TimePoint now) {
  for (auto binding = bindings_.begin(); binding != bindings_.end();) {
    // The same limit as in nextExpiry(), so a timer set for that moment finds the binding due.
    if (now - binding->second.lastUse >= hold) {
      write(binding->first, 0);
      binding = bindings_.erase(binding);
    } else {
      ++binding;
    }
  }
}

void X11SpareKeys::restoreAll() {
  for (const auto& [key, binding] : bindings_) write(key, 0);
  bindings_.clear();
}

void X11SpareKeys::forget() {
  bindings_.clear();
  spare_.clear();
  // Makes the next bind() read the mapping again.
  read_ = false;
}

// The row is as wide as the server's mapping, or one column before that has been read; keysym 0
// clears the key.
void X11SpareKeys::write(xcb_keycode_t key, std::uint32_t keysym) {
  // One keysym in the first column and nothing else: a one-level key whatever the modifiers.
  std::vector<xcb_keysym_t> row(std::max<std::uint8_t>(keysymsPerKeycode_, 1), 0);
  row[0] = keysym;
  xcb_change_keyboard_mapping(connection_, 1, key, static_cast<std::uint8_t>(row.size()),
                              row.data());
}

}  // namespace tapdeck
