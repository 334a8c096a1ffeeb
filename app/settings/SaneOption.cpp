// Option access for an open SANE device. Every value travels through a buffer as large as the
// option declares, so a backend that reads or writes its full size never leaves the buffer.
#include "SaneOption.h"

#include <QByteArray>
#include <QVector>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <strings.h>

namespace {

// Pins a 64-bit value to the SANE_Word range: 5000000000 becomes the largest word instead of
// wrapping.
SANE_Word clampToWord(long long v)
{
    return static_cast<SANE_Word>(std::clamp<long long>(v, std::numeric_limits<SANE_Word>::min(),
                                                        std::numeric_limits<SANE_Word>::max()));
}

// Words the option holds: a size of 12 gives 3. A size of zero or less gives 0, which
// brvSetOptionWord refuses.
int elementCount(const SANE_Option_Descriptor *desc)
{
    return desc->size > 0 ? desc->size / static_cast<int>(sizeof(SANE_Word)) : 0;
}

// The value types stored as words; strings, buttons and groups are not.
bool isWordType(SANE_Value_Type type)
{
    return type == SANE_TYPE_BOOL || type == SANE_TYPE_INT || type == SANE_TYPE_FIXED;
}

} // namespace

// The status starts as SANE_STATUS_INVAL, so a caller sees a failure even when no read took place
// because the handle or option 0 is missing.
SANE_Int brvOptionCount(SANE_Handle handle, SANE_Status *status)
{
    if (status)
        *status = SANE_STATUS_INVAL;
    if (!handle)
        return 0;
    const SANE_Option_Descriptor *desc = sane_get_option_descriptor(handle, 0);
    if (!desc)
        return 0;
    SANE_Int count = 0;
    // Option 0 holds one word: the number of options, option 0 included. A failed read or a count
    // of zero or less gives 0.
    const SANE_Status st = sane_control_option(handle, 0, SANE_ACTION_GET_VALUE, &count, nullptr);
    if (status)
        *status = st;
    return st == SANE_STATUS_GOOD && count > 0 ? count : 0;
}

// countStatus is filled even when name is null. The first option whose name matches without regard
// to case wins, so "Mode" finds "mode".
SANE_Int brvFindOption(SANE_Handle handle, const char *name, SANE_Status *countStatus)
{
    const SANE_Int count = brvOptionCount(handle, countStatus);
    if (!name)
        return -1;
    for (SANE_Int i = 1; i < count; ++i) {
        const SANE_Option_Descriptor *desc = sane_get_option_descriptor(handle, i);
        if (desc && desc->name && strcasecmp(desc->name, name) == 0)
            return i;
    }
    return -1;
}

int brvWordToUnits(SANE_Value_Type type, SANE_Word word)
{
    // Integer division truncates toward zero, as the whole-unit widgets expect.
    return type == SANE_TYPE_FIXED ? word / (1 << SANE_FIXED_SCALE_SHIFT) : word;
}

bool brvOptionRange(const SANE_Option_Descriptor *desc, BrvOptionRange *range)
{
    if (!desc || !range || !isWordType(desc->type))
        return false;
    if (desc->constraint_type == SANE_CONSTRAINT_RANGE) {
        const SANE_Range *r = desc->constraint.range;
        if (!r)
            return false;
        range->minimum = brvWordToUnits(desc->type, r->min);
        range->maximum = brvWordToUnits(desc->type, r->max);
        // A quantum of 0, or one that truncates below 1, gives a step of 1 through std::max.
        range->step = std::max(1, brvWordToUnits(desc->type, r->quant));
        range->rawMaximum = r->max;
        return true;
    }
    if (desc->constraint_type == SANE_CONSTRAINT_WORD_LIST) {
        const SANE_Word *list = desc->constraint.word_list;
        // A word list's first word is its length, so a length of zero or less means there are no
        // values.
        if (!list || list[0] <= 0)
            return false;
        // The list is not assumed to be sorted; the smallest and largest words are searched for.
        const auto [lo, hi] = std::minmax_element(list + 1, list + 1 + list[0]);
        range->minimum = brvWordToUnits(desc->type, *lo);
        range->maximum = brvWordToUnits(desc->type, *hi);
        range->step = 1;
        range->rawMaximum = *hi;
        return true;
    }
    return false;
}

QStringList brvOptionStrings(const SANE_Option_Descriptor *desc)
{
    QStringList words;
    if (!desc || desc->type != SANE_TYPE_STRING
        || desc->constraint_type != SANE_CONSTRAINT_STRING_LIST || !desc->constraint.string_list)
        return words;
    // A string list ends with a null pointer.
    for (const SANE_String_Const *s = desc->constraint.string_list; *s; ++s)
        words << QString::fromUtf8(*s);
    return words;
}

bool brvOptionIsSingleWord(const SANE_Option_Descriptor *desc)
{
    // Exactly one word: word arrays are rejected, because brvReadOptionWord reads into a single
    // SANE_Word.
    return desc && isWordType(desc->type) && desc->size == static_cast<SANE_Int>(sizeof(SANE_Word));
}

bool brvReadOptionText(SANE_Handle handle, SANE_Int index, const SANE_Option_Descriptor *desc,
                       QString *text)
{
    if (!handle || !desc || !text || desc->type != SANE_TYPE_STRING || desc->size <= 0)
        return false;
    // One byte more than declared keeps the text terminated whatever the backend writes.
    QByteArray buffer(desc->size + 1, '\0');
    // The info argument is null, so the backend's reload flags are not read.
    if (sane_control_option(handle, index, SANE_ACTION_GET_VALUE, buffer.data(), nullptr)
        != SANE_STATUS_GOOD)
        return false;
    *text = QString::fromUtf8(buffer.constData());
    return true;
}

bool brvReadOptionWord(SANE_Handle handle, SANE_Int index, const SANE_Option_Descriptor *desc,
                       SANE_Word *word)
{
    if (!handle || !word || !brvOptionIsSingleWord(desc))
        return false;
    SANE_Word value = 0;
    if (sane_control_option(handle, index, SANE_ACTION_GET_VALUE, &value, nullptr)
        != SANE_STATUS_GOOD)
        return false;
    *word = value;
    return true;
}

SANE_Status brvSetOptionWord(SANE_Handle handle, SANE_Int index,
                             const SANE_Option_Descriptor *desc, SANE_Word word)
{
    if (!handle || !desc || !isWordType(desc->type))
        return SANE_STATUS_INVAL;
    const int n = elementCount(desc);
    if (n == 0)
        return SANE_STATUS_INVAL;
    // n copies of the word fill the option's declared size: a size of 8 sends {word, word}.
    QVector<SANE_Word> buffer(n, word);
    return sane_control_option(handle, index, SANE_ACTION_SET_VALUE, buffer.data(), nullptr);
}

SANE_Status brvSetOptionText(SANE_Handle handle, SANE_Int index,
                             const SANE_Option_Descriptor *desc, const char *text)
{
    if (!handle || !desc || !text)
        return SANE_STATUS_INVAL;
    switch (desc->type) {
    case SANE_TYPE_BOOL:
    case SANE_TYPE_INT:
        return brvSetOptionWord(handle, index, desc, clampToWord(std::strtoll(text, nullptr, 10)));
    case SANE_TYPE_FIXED: {
        // "1.5" becomes 98304. Text that is not a number parses as 0. NaN is sent as 0, and the
        // clamp to ±4e18 keeps the cast to long long defined, infinities included, before
        // clampToWord narrows the value.
        const double v = std::strtod(text, nullptr) * (1 << SANE_FIXED_SCALE_SHIFT);
        return brvSetOptionWord(handle, index, desc,
                                std::isnan(v) ? 0 : clampToWord(static_cast<long long>(
                                    std::clamp(v, -4e18, 4e18))));
    }
    case SANE_TYPE_STRING: {
        if (desc->size <= 0)
            return SANE_STATUS_INVAL;
        // The buffer has the declared size and starts zeroed. strncpy copies at most size - 1
        // bytes, so the last byte stays 0 and longer texts are cut: size 8 turns "Automatic" into
        // "Automat".
        QByteArray buffer(desc->size, '\0');
        std::strncpy(buffer.data(), text, static_cast<size_t>(desc->size) - 1);
        return sane_control_option(handle, index, SANE_ACTION_SET_VALUE, buffer.data(), nullptr);
    }
    default:
        // Buttons, groups and any other type are not set.
        return SANE_STATUS_UNSUPPORTED;
    }
}
