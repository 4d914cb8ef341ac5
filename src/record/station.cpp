// The station's host name.
#include <QString>
#include <QSysInfo>

#include "record/station.h"

namespace varo::record {

std::string StationName() { return QSysInfo::machineHostName().toStdString(); }

}  // namespace varo::record
