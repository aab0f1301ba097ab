#include "tools/chatd/koi_spelling.h"

namespace {

constexpr KoiSpelling kSpellings[] = {
    // Quotation marks.
    {0x00AB, "\""}, {0x00BB, "\""}, {0x201C, "\""}, {0x201D, "\""}, {0x201E, "\""}, {0x201F, "\""},
    {0x2018, "'"}, {0x2019, "'"}, {0x201A, "'"}, {0x201B, "'"}, {0x2039, "<"}, {0x203A, ">"},
    // Dashes and the minus sign.
    {0x2010, "-"}, {0x2011, "-"}, {0x2012, "-"}, {0x2013, "-"}, {0x2014, "-"}, {0x2015, "-"},
    {0x2212, "-"},
    // Spaces of other widths.
    {0x2002, " "}, {0x2003, " "}, {0x2009, " "}, {0x202F, " "},
    // Signs.
    {0x2026, "..."}, {0x2116, "N"}, {0x20AC, "EUR"}, {0x2122, "(TM)"}, {0x00AE, "(R)"},
    {0x2032, "'"}, {0x2033, "\""}, {0x2022, "*"}, {0x00B1, "+-"}, {0x00D7, "x"}, {0x2030, "%o"},
    {0x00A7, "S"}, {0x2190, "<-"}, {0x2192, "->"},
    // Ukrainian and Belarusian letters, by their look.
    {0x0404, "Е"}, {0x0454, "е"}, {0x0406, "I"}, {0x0456, "i"}, {0x0407, "I"}, {0x0457, "i"},
    {0x0490, "Г"}, {0x0491, "г"}, {0x040E, "У"}, {0x045E, "у"},
};

}  // namespace

std::span<const KoiSpelling> KoiSpellings() { return kSpellings; }

