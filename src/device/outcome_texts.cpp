// String tables of the register terminal (UTF-8). One entry per outcome, in the
// order of the enumerations.
#include "device/outcome_texts.h"

#include <array>

namespace varo::device {

namespace {

// Index of orDataError in the result tables; OutcomeLine appends a data-error code only for this
// result.
constexpr std::uint8_t kDataErrorOrdinal = 6;  // orDataError

// Indexed by tOpResult ordinal, so entries must stay in the enumeration's order, and the English
// table must keep the same length and order.
constexpr std::array<std::string_view, 7> kOpResultTexts = {
    "Нет соединения",             // orNoConnection
    "Ожидание...",                // orWaiting
    "Операция выполненна",        // orRegistersRWdone
    "Операция прерванна",         // orBreak
    "Ошибка: таймаут",            // orTimeOut
    "Ошибка: контрольная сумма",  // orCheckSum
    "Некорректное значение",      // orDataError
};

constexpr std::array<std::string_view, 7> kOpResultEnglish = {
    "No connection",         // orNoConnection
    "Waiting...",            // orWaiting
    "Done",                  // orRegistersRWdone
    "Cancelled",             // orBreak
    "Error: time-out",       // orTimeOut
    "Error: check byte",     // orCheckSum
    "Refused by the device", // orDataError
};

// Indexed by tOpDataErrorCode ordinal; the leading digit of each text equals its index, and
// kOpDataErrorEnglish must match it entry for entry.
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

constexpr std::array<std::string_view, 8> kOpDataErrorEnglish = {
    "Ok",                            // ecOk
    "1.Error",                       // ecError
    "2.Unknown device connected",    // ecIdent
    "3.Wrong protocol code",         // ecProtocolCode
    "4.Wrong parameter",             // ecProtocolParameter
    "5.Wrong data type",             // ecInvalidDataType
    "6.Invalid value",               // ecInvalidDataValue
    "7.Wrong register address",      // ecInvalidRegAdress
};

// Shared bounds check: an ordinal at or past the table size yields an empty view instead of
// reading past the array.
template <std::size_t N>
std::string_view Pick(const std::array<std::string_view, N>& table, std::uint8_t ordinal) {
  return ordinal < N ? table[ordinal] : std::string_view();
}

}  // namespace

std::string_view OpResultText(std::uint8_t ordinal, Wording wording) {
  // Any wording other than kWindow selects the English table.
  return Pick(wording == Wording::kWindow ? kOpResultTexts : kOpResultEnglish, ordinal);
}

std::string_view OpDataErrorText(std::uint8_t ordinal, Wording wording) {
  return Pick(wording == Wording::kWindow ? kOpDataErrorTexts : kOpDataErrorEnglish, ordinal);
}

// The code is ignored unless the result is the data error. Example, English: result 6 with code 2
// gives "Refused by the device:2.Unknown device connected"; result 4 gives "Error: time-out";
// result 6 with code 9 ends at the colon; result 9 gives an empty string.
std::string OutcomeLine(std::uint8_t result, std::uint8_t code, Wording wording) {
  std::string s(OpResultText(result, wording));
  if (result == kDataErrorOrdinal) {
    s += ':';
    s += OpDataErrorText(code, wording);
  }
  return s;
}

}  // namespace varo::device
