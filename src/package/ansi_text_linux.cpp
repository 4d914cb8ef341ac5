// Protocol text on POSIX: the locale's character set through Qt's codecs.
#include "package/ansi_text.h"

#include <QByteArray>
#include <QString>
#include <QStringDecoder>
#include <QStringEncoder>

#include <langinfo.h>

#include <string_view>

namespace varo {

namespace {

// The name of the system's 8-bit encoding: the locale's character set.
QByteArray SystemEncodingName() { return QByteArray(nl_langinfo(CODESET)); }

bool IsUtf8(const QByteArray& name) {
  const QByteArray n = name.toUpper();
  return n == "UTF-8" || n == "UTF8";
}

// The plain "C" locale reports ASCII; bytes above 127 then map one to one.
bool IsAsciiOrEmpty(const QByteArray& name) {
  const QByteArray n = name.toUpper();
  return n.isEmpty() || n == "ANSI_X3.4-1968" || n == "ASCII" || n == "US-ASCII" ||
         n == "646";
}

}  // namespace

std::string AnsiToUtf8(const std::string& bytes) {
  const QByteArray name = SystemEncodingName();
  const QByteArray in = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
  QString text;
  if (IsUtf8(name)) return QString::fromUtf8(in).toStdString();
  QStringDecoder decoder(name.constData());
  if (!IsAsciiOrEmpty(name) && decoder.isValid())
    text = decoder.decode(in);
  else
    text = QString::fromLatin1(in);
  return text.toStdString();
}

std::string Utf8ToAnsi(const std::string& text) {
  const QByteArray name = SystemEncodingName();
  if (IsUtf8(name)) return text;
  const QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  QStringEncoder encoder(name.constData());
  const QByteArray out = (!IsAsciiOrEmpty(name) && encoder.isValid()) ? QByteArray(encoder.encode(s))
                                                                      : s.toLatin1();
  return std::string(out.constData(), static_cast<std::size_t>(out.size()));
}

}  // namespace varo
