// Dialog manager: dialogs built from DLOG, DITL, CNTL and MENU resources,
// their controls, the current port, and ModalDialog fed by a script or by a
// person at a terminal.
#include <algorithm>
#include <cstdlib>
#include <deque>
#include <memory>

#include "host_internal.h"

namespace kelodv::host {

struct GrafPort {
  int portKind;
};

struct ControlRecord {
  DialogPtr owner;
  std::string title;
  std::int16_t value;
  std::int16_t minimum;
  std::int16_t maximum;
  std::int16_t procId;
  std::vector<std::string> menuItems;  // pop-up menus
};

struct DialogItem {
  Rect box;
  std::uint8_t kind;
  std::string text;
  std::unique_ptr<ControlRecord> control;
};

struct DialogRecord {
  GrafPort port;  // a dialog is a port
  std::string title;
  std::vector<DialogItem> items;
  std::int16_t defaultItem;
  std::int16_t cancelItem;
};

namespace {

constexpr std::uint8_t kItemDisabled = 128;
constexpr std::uint8_t kButtonItem = 4;
constexpr std::uint8_t kCheckBoxItem = 5;
constexpr std::uint8_t kRadioButtonItem = 6;
constexpr std::uint8_t kResourceControlItem = 7;
constexpr std::uint8_t kStaticTextItem = 8;
constexpr std::int16_t kPopUpFirstProc = 1008;
constexpr std::int16_t kPopUpLastProc = 1015;

GrafPort screenPort{0};
GrafPtr thePort = &screenPort;
std::vector<DialogRecord*> liveDialogs;  // oldest first

bool isLiveDialog(DialogPtr d) {
  return d && std::find(liveDialogs.begin(), liveDialogs.end(), d) != liveDialogs.end();
}
std::deque<DialogEvent> script;
std::FILE* interactiveIn = nullptr;
std::FILE* interactiveOut = nullptr;
std::string renderedText;

// Bounds-checked reader over one resource.
struct Reader {
  const std::vector<std::uint8_t>& data;
  std::size_t at = 0;
  bool ok = true;
  bool need(std::size_t n) {
    ok = ok && at + n <= data.size();
    return ok;
  }
  std::uint32_t u8() { return need(1) ? data[at++] : 0; }
  std::uint32_t u16() {
    if (!need(2)) return 0;
    at += 2;
    return internal::big16(&data[at - 2]);
  }
  std::uint32_t u32() {
    if (!need(4)) return 0;
    at += 4;
    return internal::big32(&data[at - 4]);
  }
  Rect rect() {
    Rect r;
    r.top = static_cast<std::int16_t>(u16());
    r.left = static_cast<std::int16_t>(u16());
    r.bottom = static_cast<std::int16_t>(u16());
    r.right = static_cast<std::int16_t>(u16());
    return r;
  }
  std::string bytes(std::size_t n) {
    if (!need(n)) return {};
    at += n;
    return std::string(data.begin() + static_cast<long>(at - n),
                       data.begin() + static_cast<long>(at));
  }
  std::string pstr() { return bytes(u8()); }
};

bool isPopUp(const ControlRecord& c) {
  return c.procId >= kPopUpFirstProc && c.procId <= kPopUpLastProc;
}

std::unique_ptr<ControlRecord> simpleControl(DialogPtr owner, const std::string& title) {
  auto c = std::make_unique<ControlRecord>();
  c->owner = owner;
  c->title = title;
  c->value = 0;
  c->minimum = 0;
  c->maximum = 1;
  c->procId = 0;
  return c;
}

std::unique_ptr<ControlRecord> resourceControl(DialogPtr owner, std::int16_t id) {
  const auto* cntl = internal::findResource(fourCC("CNTL"), id);
  if (!cntl) return nullptr;
  Reader r{*cntl};
  r.rect();
  auto value = static_cast<std::int16_t>(r.u16());
  r.u16();  // visible, filler
  auto maximum = static_cast<std::int16_t>(r.u16());
  auto minimum = static_cast<std::int16_t>(r.u16());
  auto procId = static_cast<std::int16_t>(r.u16());
  r.u32();  // reference constant
  std::string title = r.pstr();
  if (!r.ok) return nullptr;
  auto c = simpleControl(owner, title);
  c->value = value;
  c->minimum = minimum;
  c->maximum = maximum;
  c->procId = procId;
  if (isPopUp(*c)) {
    // Pop-ups keep their title width in the maximum and their menu in the
    // minimum; once built, the value ranges over the menu's items.
    const auto* menu = internal::findResource(fourCC("MENU"), minimum);
    if (!menu) return nullptr;
    Reader m{*menu};
    m.bytes(14);
    m.pstr();  // menu title
    while (m.ok && m.at < menu->size() && (*menu)[m.at] != 0) {
      c->menuItems.push_back(m.pstr());
      m.bytes(4);
    }
    if (!m.ok || c->menuItems.empty()) return nullptr;
    c->minimum = 1;
    c->maximum = static_cast<std::int16_t>(c->menuItems.size());
    c->value = std::clamp<std::int16_t>(value, c->minimum, c->maximum);
  }
  return c;
}

DialogItem* itemAt(DialogPtr dialog, std::int16_t item) {
  if (!isLiveDialog(dialog)) return nullptr;
  if (item < 1 || item > static_cast<int>(dialog->items.size())) return nullptr;
  return &dialog->items[static_cast<std::size_t>(item - 1)];
}

bool isLiveControl(ControlRef control) {
  if (!control || !isLiveDialog(control->owner)) return false;
  for (auto& item : control->owner->items) {
    if (item.control.get() == control) return true;
  }
  return false;
}

std::string itemText(const DialogRecord& d, std::size_t i, std::string* menuLines) {
  const DialogItem& item = d.items[i];
  std::string number = std::to_string(i + 1);
  std::uint8_t kind = item.kind & 0x7F;
  const ControlRecord* c = item.control.get();
  if (kind == kStaticTextItem || !c) return item.text;
  if (kind == kRadioButtonItem) return number + " (" + (c->value ? "*" : " ") + ") " + c->title;
  if (kind == kCheckBoxItem) return number + " [" + (c->value ? "x" : " ") + "] " + c->title;
  if (isPopUp(*c)) {
    for (std::size_t m = 0; m < c->menuItems.size(); ++m) {
      bool chosen = static_cast<int>(m + 1) == c->value;
      *menuLines += std::string("        ") + (chosen ? "> " : "  ") + std::to_string(m + 1) + " " +
                    c->menuItems[m] + "\n";
    }
    return number + " " + c->title + " [" + c->menuItems[static_cast<std::size_t>(c->value - 1)] +
           "]";
  }
  bool isDefault = static_cast<int>(i + 1) == d.defaultItem;
  return number + " " + (isDefault ? "<< " : "< ") + c->title + (isDefault ? " >>" : " >");
}

// Items whose boxes share lines go on one text row, left to right.
std::string render(const DialogRecord& d) {
  std::vector<std::size_t> order(d.items.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return d.items[a].box.top < d.items[b].box.top;
  });
  std::string out = "== " + d.title + "==\n";
  for (std::size_t first = 0; first < order.size();) {
    std::size_t last = first + 1;
    while (last < order.size() && d.items[order[last]].box.top < d.items[order[first]].box.bottom) {
      ++last;
    }
    std::vector<std::size_t> row(order.begin() + static_cast<long>(first),
                                 order.begin() + static_cast<long>(last));
    std::sort(row.begin(), row.end(), [&](std::size_t a, std::size_t b) {
      return d.items[a].box.left < d.items[b].box.left;
    });
    std::string line, menuLines;
    for (std::size_t i : row) line += "  " + itemText(d, i, &menuLines);
    out += line + "\n" + menuLines;
    first = last;
  }
  return out;
}

// One item hit from the terminal; end of input answers Cancel.
DialogEvent readEvent(DialogRecord& d) {
  for (;;) {
    std::fprintf(interactiveOut, "%sitem (N, or N V for a pop-up)> ", renderedText.c_str());
    std::fflush(interactiveOut);
    char line[128];
    if (!std::fgets(line, sizeof(line), interactiveIn)) return {d.cancelItem, 0};
    char* end = nullptr;
    long item = std::strtol(line, &end, 10);
    long value = std::strtol(end, nullptr, 10);
    if (item >= 1 && item <= static_cast<long>(d.items.size()) &&
        !(d.items[static_cast<std::size_t>(item - 1)].kind & kItemDisabled)) {
      const ControlRecord* c = d.items[static_cast<std::size_t>(item - 1)].control.get();
      if (c && isPopUp(*c) && value == 0) {
        std::fprintf(interactiveOut, "menu item (1-%zu)> ", c->menuItems.size());
        std::fflush(interactiveOut);
        if (!std::fgets(line, sizeof(line), interactiveIn)) return {d.cancelItem, 0};
        value = std::strtol(line, nullptr, 10);
      }
      return {static_cast<std::int16_t>(item), static_cast<std::int16_t>(value)};
    }
    std::fprintf(interactiveOut, "no such item\n");
  }
}

}  // namespace

void scriptDialogEvents(const std::vector<DialogEvent>& events) {
  script.assign(events.begin(), events.end());
}

void setInteractiveDialogs(std::FILE* in, std::FILE* out) {
  interactiveIn = in && out ? in : nullptr;
  interactiveOut = in && out ? out : nullptr;
}

std::string lastDialogText() {
  return renderedText;
}
int openDialogCount() {
  return static_cast<int>(liveDialogs.size());
}
GrafPtr currentPort() {
  return thePort;
}

namespace internal {

DialogPtr getNewDialog(std::int16_t id) {
  const auto* dlog = findResource(fourCC("DLOG"), id);
  if (!dlog) return nullptr;
  Reader r{*dlog};
  r.rect();
  r.u16();  // window definition
  r.u32();  // visible, close box
  r.u32();  // reference constant
  auto itemsId = static_cast<std::int16_t>(r.u16());
  std::string title = r.pstr();
  const auto* ditl = findResource(fourCC("DITL"), itemsId);
  if (!r.ok || !ditl) return nullptr;

  auto dialog = std::make_unique<DialogRecord>();
  dialog->port.portKind = 1;
  dialog->title = title;
  dialog->defaultItem = 1;
  dialog->cancelItem = 0;
  Reader items{*ditl};
  std::size_t count = static_cast<std::size_t>(items.u16()) + 1;
  for (std::size_t i = 0; i < count && items.ok; ++i) {
    DialogItem item;
    items.u32();  // placeholder
    item.box = items.rect();
    item.kind = static_cast<std::uint8_t>(items.u8());
    std::string content = items.bytes(items.u8());
    if (items.at % 2) items.u8();
    std::uint8_t kind = item.kind & 0x7F;
    if (kind == kResourceControlItem) {
      if (content.size() < 2) return nullptr;
      auto controlId = static_cast<std::int16_t>((static_cast<std::uint8_t>(content[0]) << 8) |
                                                 static_cast<std::uint8_t>(content[1]));
      item.control = resourceControl(dialog.get(), controlId);
      if (!item.control) return nullptr;
    } else if (kind >= kButtonItem && kind <= kRadioButtonItem) {
      item.control = simpleControl(dialog.get(), content);
    } else {
      item.text = content;
    }
    dialog->items.push_back(std::move(item));
  }
  if (!items.ok) return nullptr;
  DialogRecord* made = dialog.release();
  liveDialogs.push_back(made);
  return made;
}

void disposeDialog(DialogPtr dialog) {
  if (!isLiveDialog(dialog)) return;
  liveDialogs.erase(std::find(liveDialogs.begin(), liveDialogs.end(), dialog));
  if (thePort == &dialog->port) thePort = &screenPort;
  delete dialog;
}

void modalDialog(ModalFilterProcPtr filter, std::int16_t* itemHit) {
  if (!itemHit) return;
  DialogRecord* front = liveDialogs.empty() ? nullptr : liveDialogs.back();
  if (!front) {
    *itemHit = 0;
    return;
  }
  renderedText = render(*front);
  DialogEvent event;
  if (interactiveIn) {
    event = readEvent(*front);
  } else if (!script.empty()) {
    event = script.front();
    script.pop_front();
  } else {
    event = {front->cancelItem ? front->cancelItem : static_cast<std::int16_t>(2), 0};
  }
  if (DialogItem* item = itemAt(front, event.item)) {
    if (item->control && isPopUp(*item->control) && event.popUpValue > 0) {
      setControlValue(item->control.get(), event.popUpValue);
    }
  }
  *itemHit = event.item;
  if (filter) {
    EventRecord record{1, event.item};
    std::int16_t filtered = *itemHit;
    if (filter(front, &record, &filtered)) *itemHit = filtered;
  }
}

void getDialogItem(DialogPtr dialog, std::int16_t item, std::int16_t* kind, Handle* itemHandle,
                   Rect* box) {
  DialogItem* found = itemAt(dialog, item);
  if (kind) *kind = found ? found->kind : 0;
  if (itemHandle) *itemHandle = found ? reinterpret_cast<Handle>(found->control.get()) : nullptr;
  if (box) *box = found ? found->box : Rect{0, 0, 0, 0};
}

OSErr setDialogDefaultItem(DialogPtr dialog, std::int16_t item) {
  if (!itemAt(dialog, item)) return static_cast<OSErr>(kParamErr);
  dialog->defaultItem = item;
  return 0;
}

OSErr setDialogCancelItem(DialogPtr dialog, std::int16_t item) {
  if (!itemAt(dialog, item)) return static_cast<OSErr>(kParamErr);
  dialog->cancelItem = item;
  return 0;
}

std::int16_t getControlValue(ControlRef control) {
  return isLiveControl(control) ? control->value : 0;
}

void setControlValue(ControlRef control, std::int16_t value) {
  if (!isLiveControl(control)) return;
  control->value = std::clamp(value, control->minimum, control->maximum);
}

void setPort(GrafPtr port) {
  if (port) thePort = port;
}

void getPort(GrafPtr* port) {
  if (port) *port = thePort;
}

}  // namespace internal
}  // namespace kelodv::host
