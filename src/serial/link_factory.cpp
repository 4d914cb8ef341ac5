// The system's ports as the default link factory.
#include "serial/link_factory.h"

#include "serial/serial_port.h"
#include "serial/tracing_link.h"

namespace varo::serial {

std::unique_ptr<ByteLink> OpenSystemPort(const std::string&) { return TracedWhenOn(std::make_unique<SerialPort>()); }

std::unique_ptr<ByteLink> LinkFor(const LinkFactory& links, const std::string& port) {
  std::unique_ptr<ByteLink> link = links ? links(port) : nullptr;
  return link ? std::move(link) : OpenSystemPort(port);
}

}  // namespace varo::serial
