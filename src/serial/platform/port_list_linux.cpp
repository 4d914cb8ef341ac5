// The present ports on Linux, from libserialport.
#include <libserialport.h>

#include "serial/ComSetupFrm.h"

namespace varo::serial {

namespace {

// A null string from the library reads as empty, so each PortInfo field is its own std::string
// copy that outlives the freed list.
std::string Text(const char* s) { return s != nullptr ? std::string(s) : std::string(); }

// Any transport value outside these three cases falls through to "unknown".
const char* TransportName(sp_transport t) {
  switch (t) {
    case SP_TRANSPORT_NATIVE: return "native";
    case SP_TRANSPORT_USB: return "usb";
    case SP_TRANSPORT_BLUETOOTH: return "bluetooth";
  }
  return "unknown";
}

}  // namespace

std::vector<PortInfo> ListPortInfo() {
  std::vector<PortInfo> result;
  sp_port** ports = nullptr;
  // A failed listing gives an empty result, the same as no ports at all.
  if (sp_list_ports(&ports) != SP_OK) return result;
  for (sp_port** p = ports; *p != nullptr; ++p) {
    PortInfo info;
    info.name = Text(sp_get_port_name(*p));
    info.description = Text(sp_get_port_description(*p));
    const sp_transport transport = sp_get_port_transport(*p);
    info.transport = TransportName(transport);
    if (transport == SP_TRANSPORT_USB) {
      int vid = 0;
      int pid = 0;
      // Should the query fail, usbVid and usbPid keep whatever PortInfo starts them at.
      if (sp_get_port_usb_vid_pid(*p, &vid, &pid) == SP_OK) {
        info.usbVid = static_cast<std::uint16_t>(vid);
        info.usbPid = static_cast<std::uint16_t>(pid);
      }
      info.usbManufacturer = Text(sp_get_port_usb_manufacturer(*p));
      info.usbProduct = Text(sp_get_port_usb_product(*p));
      info.usbSerial = Text(sp_get_port_usb_serial(*p));
    }
    result.push_back(std::move(info));
  }
  // Freed only after every string was copied out; the list owns them.
  sp_free_port_list(ports);
  return result;
}

}  // namespace varo::serial
