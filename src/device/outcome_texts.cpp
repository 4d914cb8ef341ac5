// String table of the register terminal (UTF-8). One entry per outcome, in the
// order of the enumerations.
#include "device/outcome_texts.h"

#include <array>

namespace varo::device {

namespace {

constexpr std::array<std::string_view, 7> kOpResultTexts = {
    "Нет соединения",             // orNoConnection
    "Ожидание...",                // orWaiting
    "Операция выполненна",        // orRegistersRWdone
    "Операция прерванна",         // orBreak
    "Ошибка: таймаут",            // orTimeOut
    "Ошибка: контрольная сумма",  // orCheckSum
    "Некорректное значение",      // orDataError
};

constexpr std::array<std::string_view, 8> kOpDataErrorTexts = {
    "Ok",                                   // ecOk
    "1.Ошибка",                             // ecError
    "2.Подключено неизвестное устройство",  // ecIdent
    "3.Неверный код протокола",             // ecProtocolCode
    "4.Неверный параметр",                  // ecProtocolParameter
    "5.Неверный тип данных",                // ecInvalidDataType
    "6.Некорректное значение",              // ecInvalidDataValue
    "7.Неверный адрес регистра",            // ecInvalidRegAdress
};

}  // namespace

std::string_view OpResultText(std::uint8_t ordinal) {
  return ordinal < kOpResultTexts.size() ? kOpResultTexts[ordinal] : std::string_view();
}

std::string_view OpDataErrorText(std::uint8_t ordinal) {
  return ordinal < kOpDataErrorTexts.size() ? kOpDataErrorTexts[ordinal] : std::string_view();
}

}  // namespace varo::device
