/*
 * Turns a whole field of decimal or hex digits into a number, or into nothing where it is empty,
 * too long or holds another character.
 */
#include "links/ipmsg/field_numbers.h"

namespace links::ipmsg {

std::optional<quint64> decimalNumber(QByteArrayView digits, qsizetype most)
{
    if (digits.isEmpty() || digits.size() > most)
        return std::nullopt;
    quint64 value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        // The value wraps past 64 bits unless `most` is at most 19.
        value = value * 10 + quint64(c - '0');
    }
    return value;
}

std::optional<quint64> hexNumber(QByteArrayView digits, qsizetype most)
{
    if (digits.isEmpty() || digits.size() > most)
        return std::nullopt;
    quint64 value = 0;
    for (const char c : digits) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return std::nullopt;
        // Each digit takes four bits, so `most` must not exceed 16; "1f" gives 1, then 31.
        value = value << 4 | quint64(digit);
    }
    return value;
}

} // namespace links::ipmsg
