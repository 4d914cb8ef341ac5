#include "serial/ComSetupFrm.h"

#include <libserialport.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace varo::serial {

namespace {

std::string Text(const char* s) { return s != nullptr ? std::string(s) : std::string(); }

const char* TransportName(sp_transport t) {
  switch (t) {
    case SP_TRANSPORT_NATIVE: return "native";
    case SP_TRANSPORT_USB: return "usb";
    case SP_TRANSPORT_BLUETOOTH: return "bluetooth";
  }
  return "unknown";
}

bool LessNoCase(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
  });
}

}  // namespace

std::vector<PortInfo> ListPortInfo() {
  std::vector<PortInfo> result;
  sp_port** ports = nullptr;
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
  sp_free_port_list(ports);
  return result;
}

std::string UsbIdText(const PortInfo& port) {
  if (!port.usbVid || !port.usbPid) return {};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04X:%04X", unsigned{*port.usbVid}, unsigned{*port.usbPid});
  return buf;
}

void FillComPortLists(const std::vector<PortInfo>& ports, std::vector<std::string>* List,
                      std::vector<std::string>* Names, bool listSorted) {
  if (List == nullptr) return;
  List->clear();
  if (Names != nullptr) Names->clear();
  for (const PortInfo& port : ports) {
    auto at = List->end();
    if (listSorted) at = std::upper_bound(List->begin(), List->end(), port.name, LessNoCase);
    const auto index = at - List->begin();
    List->insert(at, port.name);
    if (Names != nullptr) {
      const auto namesAt = Names->begin() + std::min<std::ptrdiff_t>(index, static_cast<std::ptrdiff_t>(Names->size()));
      Names->insert(namesAt, port.description);
    }
  }
}

void EnumComPorts(std::vector<std::string>* List) { EnumComPorts(List, nullptr); }

void EnumComPorts(std::vector<std::string>* List, std::vector<std::string>* Names, bool listSorted) {
  if (List == nullptr) return;
  FillComPortLists(ListPortInfo(), List, Names, listSorted);
}

}  // namespace varo::serial
