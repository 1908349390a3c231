// System-wide shortcuts as passive key grabs on the root window, made on GDK's own X connection so that the key
// events arrive through GDK's event dispatch on the main thread, where the handler has to run.
#include "hotkey.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <string_view>

#include "guard.h"
#include "hotkey_core.h"

namespace hotkey {

namespace detail {

namespace {

// W3C UI Events code values to the XKB names of the same physical keys (the positions of a US keyboard, which the
// code values are named after), so that "KeyV" is the key where V sits there, whatever the layout puts on it.
const std::map<std::string_view, const char*>& xkb_key_names() {
  static const std::map<std::string_view, const char*> names = {
      {"KeyA", "AC01"},
      {"KeyB", "AB05"},
      {"KeyC", "AB03"},
      {"KeyD", "AC03"},
      {"KeyE", "AD03"},
      {"KeyF", "AC04"},
      {"KeyG", "AC05"},
      {"KeyH", "AC06"},
      {"KeyI", "AD08"},
      {"KeyJ", "AC07"},
      {"KeyK", "AC08"},
      {"KeyL", "AC09"},
      {"KeyM", "AB07"},
      {"KeyN", "AB06"},
      {"KeyO", "AD09"},
      {"KeyP", "AD10"},
      {"KeyQ", "AD01"},
      {"KeyR", "AD04"},
      {"KeyS", "AC02"},
      {"KeyT", "AD05"},
      {"KeyU", "AD07"},
      {"KeyV", "AB04"},
      {"KeyW", "AD02"},
      {"KeyX", "AB02"},
      {"KeyY", "AD06"},
      {"KeyZ", "AB01"},
      {"Digit1", "AE01"},
      {"Digit2", "AE02"},
      {"Digit3", "AE03"},
      {"Digit4", "AE04"},
      {"Digit5", "AE05"},
      {"Digit6", "AE06"},
      {"Digit7", "AE07"},
      {"Digit8", "AE08"},
      {"Digit9", "AE09"},
      {"Digit0", "AE10"},
      {"F1", "FK01"},
      {"F2", "FK02"},
      {"F3", "FK03"},
      {"F4", "FK04"},
      {"F5", "FK05"},
      {"F6", "FK06"},
      {"F7", "FK07"},
      {"F8", "FK08"},
      {"F9", "FK09"},
      {"F10", "FK10"},
      {"F11", "FK11"},
      {"F12", "FK12"},
      {"F13", "FK13"},
      {"F14", "FK14"},
      {"F15", "FK15"},
      {"F16", "FK16"},
      {"F17", "FK17"},
      {"F18", "FK18"},
      {"F19", "FK19"},
      {"F20", "FK20"},
      {"F21", "FK21"},
      {"F22", "FK22"},
      {"F23", "FK23"},
      {"F24", "FK24"},
      {"Minus", "AE11"},
      {"Equal", "AE12"},
      {"Backquote", "TLDE"},
      {"BracketLeft", "AD11"},
      {"BracketRight", "AD12"},
      {"Backslash", "BKSL"},
      {"Semicolon", "AC10"},
      {"Quote", "AC11"},
      {"Comma", "AB08"},
      {"Period", "AB09"},
      {"Slash", "AB10"},
      {"IntlBackslash", "LSGT"},
      {"Space", "SPCE"},
      {"Enter", "RTRN"},
      {"Tab", "TAB"},
      {"Escape", "ESC"},
      {"Backspace", "BKSP"},
      {"Insert", "INS"},
      {"Delete", "DELE"},
      {"Home", "HOME"},
      {"End", "END"},
      {"PageUp", "PGUP"},
      {"PageDown", "PGDN"},
      {"ArrowUp", "UP"},
      {"ArrowDown", "DOWN"},
      {"ArrowLeft", "LEFT"},
      {"ArrowRight", "RGHT"},
      {"PrintScreen", "PRSC"},
      {"ScrollLock", "SCLK"},
      {"Pause", "PAUS"},
      {"Numpad0", "KP0"},
      {"Numpad1", "KP1"},
      {"Numpad2", "KP2"},
      {"Numpad3", "KP3"},
      {"Numpad4", "KP4"},
      {"Numpad5", "KP5"},
      {"Numpad6", "KP6"},
      {"Numpad7", "KP7"},
      {"Numpad8", "KP8"},
      {"Numpad9", "KP9"},
      {"NumpadAdd", "KPAD"},
      {"NumpadSubtract", "KPSU"},
      {"NumpadMultiply", "KPMU"},
      {"NumpadDivide", "KPDV"},
      {"NumpadDecimal", "KPDL"},
      {"NumpadEnter", "KPEN"},
  };
  return names;
}

bool same_key_name(const char* a, const char* b) {
  return std::strncmp(a, b, XkbKeyNameLength) == 0;
}

// The keycode of the key that the keyboard description names `name` (directly or through an alias); 0 when none.
KeyCode keycode_for(Display* display, const char* name) {
  XkbDescPtr xkb = XkbGetMap(display, 0, XkbUseCoreKbd);
  if (!xkb) return 0;
  KeyCode found = 0;
  if (XkbGetNames(display, XkbKeyNamesMask | XkbKeyAliasesMask, xkb) == Success && xkb->names) {
    const char* real = name;
    for (int i = 0; i < xkb->names->num_key_aliases; ++i)
      if (same_key_name(xkb->names->key_aliases[i].alias, name)) real = xkb->names->key_aliases[i].real;
    for (int code = xkb->min_key_code; code <= xkb->max_key_code && !found; ++code)
      if (same_key_name(xkb->names->keys[code].name, real)) found = static_cast<KeyCode>(code);
  }
  XkbFreeKeyboard(xkb, 0, True);
  return found;
}

// The modifier bit that holds either keysym (Super_L/Super_R sit on Mod4 on most keyboards, but not all); 0 if none.
unsigned modifier_holding(Display* display, KeySym a, KeySym b) {
  XModifierKeymap* map = XGetModifierMapping(display);
  unsigned mask = 0;
  for (int mod = 0; mod < 8 && !mask; ++mod) {
    for (int k = 0; k < map->max_keypermod; ++k) {
      KeyCode code = map->modifiermap[mod * map->max_keypermod + k];
      if (!code) continue;
      KeySym sym = XkbKeycodeToKeysym(display, code, 0, 0);
      if (sym == a || sym == b) {
        mask = 1u << mod;
        break;
      }
    }
  }
  XFreeModifiermap(map);
  return mask;
}

struct Grab {
  Shortcut shortcut;
  KeyCode keycode;
  unsigned mods;  // X modifier mask, without the lock keys
  bool down = false;
  std::shared_ptr<Callback> callback;
};

struct Service {
  Display* display = nullptr;
  Window root = 0;
  unsigned relevant = 0;  // the modifier bits a shortcut may hold; the lock keys are not among them
  std::vector<Grab> grabs;
};

Service* service = nullptr;  // main thread only

// An exception out of the handler must not unwind through GDK's C frames: it is fatal to the main thread.
void deliver(const std::shared_ptr<Callback>& callback, const Shortcut& shortcut, ShortcutState state) {
  shell::detail::guard([&] { (*callback)(shortcut, ShortcutEvent{state}); });
}

// Sees every X event of GDK's connection before GDK does. While a grab is active the key events of the grabbed
// combination go to the root window.
GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer) {
  auto* event = static_cast<XEvent*>(native);
  if ((event->type != KeyPress && event->type != KeyRelease) || !service || event->xkey.window != service->root)
    return GDK_FILTER_CONTINUE;
  const auto& key = event->xkey;
  for (size_t i = 0; i < service->grabs.size(); ++i) {
    Grab& grab = service->grabs[i];
    if (grab.keycode != key.keycode) continue;
    if (event->type == KeyPress) {
      if ((key.state & service->relevant) != grab.mods) continue;
      // A held key auto-repeats as further presses (detectable auto-repeat sends no releases in between): only the
      // first one counts.
      if (grab.down) return GDK_FILTER_REMOVE;
      grab.down = true;
      auto callback = grab.callback;  // the handler may register more shortcuts and move `grab`
      auto shortcut = grab.shortcut;
      deliver(callback, shortcut, ShortcutState::Pressed);
      return GDK_FILTER_REMOVE;
    }
    // The release may come with other modifiers than the press (Super let go first), so it matches the key alone.
    if (!grab.down) continue;
    grab.down = false;
    auto callback = grab.callback;
    auto shortcut = grab.shortcut;
    deliver(callback, shortcut, ShortcutState::Released);
    return GDK_FILTER_REMOVE;
  }
  return GDK_FILTER_CONTINUE;
}

}  // namespace

std::string describe(const Shortcut& shortcut) {
  std::string text;
  if (shortcut.modifiers & SHIFT) text += "Shift+";
  if (shortcut.modifiers & CONTROL) text += "Control+";
  if (shortcut.modifiers & ALT) text += "Alt+";
  if (shortcut.modifiers & SUPER) text += "Super+";
  return text + shortcut.code;
}

qs::Result<void> register_shortcuts(std::vector<Shortcut> shortcuts, Callback callback) {
  GdkDisplay* gdk_display = gdk_display_get_default();
  if (!gdk_display || !GDK_IS_X11_DISPLAY(gdk_display))
    return qs::fail(std::string("Global shortcuts need an X11 display."));
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display);
  const unsigned super = modifier_holding(display, XK_Super_L, XK_Super_R);
  const unsigned alt = modifier_holding(display, XK_Alt_L, XK_Alt_R);
  const unsigned num_lock = modifier_holding(display, XK_Num_Lock, XK_Num_Lock);

  std::vector<Grab> grabs;
  for (auto& shortcut : shortcuts) {
    auto name = xkb_key_names().find(shortcut.code);
    KeyCode keycode = name == xkb_key_names().end() ? 0 : keycode_for(display, name->second);
    if (!keycode) return qs::fail("Unknown key code \"" + shortcut.code + "\" in the shortcut " + describe(shortcut));
    if (shortcut.modifiers & ~uint32_t{SHIFT | CONTROL | ALT | SUPER})
      return qs::fail("Unknown modifier in the shortcut " + describe(shortcut));
    if (((shortcut.modifiers & SUPER) && !super) || ((shortcut.modifiers & ALT) && !alt))
      return qs::fail("The keyboard has no modifier for the shortcut " + describe(shortcut));
    unsigned mods = ((shortcut.modifiers & SHIFT) ? ShiftMask : 0) |
                    ((shortcut.modifiers & CONTROL) ? ControlMask : 0) | ((shortcut.modifiers & ALT) ? alt : 0) |
                    ((shortcut.modifiers & SUPER) ? super : 0);
    grabs.push_back(Grab{std::move(shortcut), keycode, mods, false, nullptr});
  }

  if (!service) {
    service = new Service;
    service->display = display;
    service->root = DefaultRootWindow(display);
    service->relevant = ShiftMask | ControlMask | alt | super;
    // Without it a held key would look like a stream of releases and presses. GDK asks for it too.
    XkbSetDetectableAutoRepeat(display, True, nullptr);
    gdk_window_add_filter(nullptr, filter, nullptr);
  }

  // Caps Lock and Num Lock are modifiers to X: grab each combination with every state of the two.
  std::vector<unsigned> lock_states = {0, LockMask};
  if (num_lock) lock_states.insert(lock_states.end(), {num_lock, LockMask | num_lock});
  auto grab_all = [&](const Grab& g, bool grab) {
    for (unsigned locks : lock_states) {
      if (grab)
        XGrabKey(display, g.keycode, g.mods | locks, service->root, False, GrabModeAsync, GrabModeAsync);
      else
        XUngrabKey(display, g.keycode, g.mods | locks, service->root);
    }
  };
  // An earlier call's grab of the same combination stays when this one is undone.
  auto held_already = [&](const Grab& g) {
    return std::any_of(service->grabs.begin(), service->grabs.end(),
                       [&](const Grab& h) { return h.keycode == g.keycode && h.mods == g.mods; });
  };
  for (size_t i = 0; i < grabs.size(); ++i) {
    gdk_x11_display_error_trap_push(gdk_display);
    grab_all(grabs[i], true);
    if (gdk_x11_display_error_trap_pop(gdk_display) != 0) {
      gdk_x11_display_error_trap_push(gdk_display);
      for (size_t j = 0; j <= i; ++j)
        if (!held_already(grabs[j])) grab_all(grabs[j], false);
      if (gdk_x11_display_error_trap_pop(gdk_display) != 0) {
        // Nothing to undo for a combination that was never ours.
      }
      return qs::fail("The shortcut " + describe(grabs[i].shortcut) + " is already taken by another program");
    }
  }

  auto shared = std::make_shared<Callback>(std::move(callback));
  for (auto& g : grabs) {
    g.callback = shared;
    service->grabs.push_back(std::move(g));
  }
  return {};
}

}  // namespace detail

qs::Result<void> add_service(const shell::App& app, std::vector<Shortcut> shortcuts, Handler handler) {
  return detail::register_shortcuts(std::move(shortcuts),
                                    [handle = app.handle(), handler = std::move(handler)](
                                        const Shortcut& s, const ShortcutEvent& e) { handler(handle, s, e); });
}

}  // namespace hotkey
