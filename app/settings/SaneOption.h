// Reading and setting the options of an open SANE device: finding an option by name, its
// lists and ranges in whole units, and values moved through buffers of the option's own size.
// The settings dialog and the generic option panel share these.
#pragma once

#include <QString>
#include <QStringList>
#include <sane/sane.h>

struct BrvOptionRange
{
    int minimum = 0;
    int maximum = 0;
    int step = 1;
    SANE_Word rawMaximum = 0; // the largest value word, in the option's own type
};

// Option count from option 0; 0 when the device describes no option 0 or the read fails.
SANE_Int brvOptionCount(SANE_Handle handle, SANE_Status *status = nullptr);

// Index of the option named `name` without regard to case, or -1.
SANE_Int brvFindOption(SANE_Handle handle, const char *name, SANE_Status *countStatus = nullptr);

// Whole units of a value word: fixed-point words are divided by 65536, truncated toward zero.
int brvWordToUnits(SANE_Value_Type type, SANE_Word word);

// Range or word-list constraint in whole units (a word list gives its smallest and largest
// word); false for any other constraint. A quantum of 0 becomes a step of 1.
bool brvOptionRange(const SANE_Option_Descriptor *desc, BrvOptionRange *range);

// The strings of a string-list constraint; empty for any other constraint.
QStringList brvOptionStrings(const SANE_Option_Descriptor *desc);

// True when the option holds exactly one word (bool, int or fixed).
bool brvOptionIsSingleWord(const SANE_Option_Descriptor *desc);

// Current value of a string option.
bool brvReadOptionText(SANE_Handle handle, SANE_Int index, const SANE_Option_Descriptor *desc,
                       QString *text);

// Current value of a single-word option, as the raw word.
bool brvReadOptionWord(SANE_Handle handle, SANE_Int index, const SANE_Option_Descriptor *desc,
                       SANE_Word *word);

// Sets every element of a word option to `word`.
SANE_Status brvSetOptionWord(SANE_Handle handle, SANE_Int index,
                             const SANE_Option_Descriptor *desc, SANE_Word word);

// Sets an option from a value text converted by the option's type: decimal whole numbers for
// bool and int, decimal reals scaled by 65536 for fixed, the text itself for strings.
// Buttons and groups are left alone (SANE_STATUS_UNSUPPORTED).
SANE_Status brvSetOptionText(SANE_Handle handle, SANE_Int index,
                             const SANE_Option_Descriptor *desc, const char *text);
