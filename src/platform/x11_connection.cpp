#include "platform/x11_connection.h"

#include <X11/Xlibint.h>  // the per-connection error hook (XESetError)
#include <X11/Xproto.h>

#include <cstdlib>
#include <string>
#include <utility>

namespace vantorel::x11 {

Result<ConnectionPtr> connect_display() {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return err("no X display (DISPLAY is not set)");
  Display* d = XOpenDisplay(nullptr);
  if (!d) return err(std::string("cannot open the X display ") + name);
  keep_errors(d);
  return ConnectionPtr(d);
}

namespace {

// The error hook is registered per connection as an Xlib extension; the slot
// it writes is that connection's extension data, freed when it closes.
struct ErrorSlot {
  int code = 0;
};

int free_slot(XExtData* data) {
  delete reinterpret_cast<ErrorSlot*>(data->private_data);
  return 0;
}

ErrorSlot* slot_of(Display* d) {
  XEDataObject obj;
  obj.display = d;
  for (XExtData* data = *XEHeadOfExtensionList(obj); data; data = data->next)
    if (data->free_private == free_slot) return reinterpret_cast<ErrorSlot*>(data->private_data);
  return nullptr;
}

int keep_error(Display* d, xError* e, XExtCodes*, int* ret) {
  if (ErrorSlot* slot = slot_of(d); slot && slot->code == 0) slot->code = e->errorCode;
  *ret = 0;
  return True;  // handled: the process-wide handler never sees it
}

}  // namespace

void keep_errors(Display* d) {
  if (slot_of(d)) return;
  XExtCodes* codes = XAddExtension(d);
  if (!codes) return;
  auto* data = static_cast<XExtData*>(std::calloc(1, sizeof(XExtData)));  // Xlib frees it on close
  if (!data) return;
  data->number = codes->extension;
  data->private_data = reinterpret_cast<XPointer>(new ErrorSlot);
  data->free_private = free_slot;
  XEDataObject obj;
  obj.display = d;
  XAddToExtensionList(XEHeadOfExtensionList(obj), data);
  XESetError(d, codes->extension, keep_error);
}

int take_error(Display* d) {
  XSync(d, False);
  ErrorSlot* slot = slot_of(d);
  if (!slot) return 0;
  return std::exchange(slot->code, 0);
}

}  // namespace vantorel::x11
