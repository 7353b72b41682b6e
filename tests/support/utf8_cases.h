// Texts handed to the framework as UTF-8, with the text it must keep: the
// input itself when it is UTF-8, else the empty text. The invalid forms are
// the ones a lenient decoder lets through (an overlong '/' past a path
// filter, surrogates, values past U+10FFFF) and cut sequences.
#ifndef TESTS_SUPPORT_UTF8_CASES_H
#define TESTS_SUPPORT_UTF8_CASES_H

struct Utf8Case {
  const char *what;
  const char *text;
  const char *kept;
};

const Utf8Case kUtf8Cases[] = {
    {"ASCII", "/usr/bin/x", "/usr/bin/x"},
    {"two-byte", "/home/j\xc3\xb6rg", "/home/j\xc3\xb6rg"},
    {"three-byte", "\xe2\x82\xac 5", "\xe2\x82\xac 5"},
    {"four-byte", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
    {"lowest and highest of each length", "\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbd\xf0\x90\x80\x80\xf4\x8f\xbf\xbf",
     "\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbd\xf0\x90\x80\x80\xf4\x8f\xbf\xbf"},
    {"last before the surrogates", "\xed\x9f\xbf", "\xed\x9f\xbf"},
    {"overlong two-byte '/'", "/etc\xc0\xaf" "passwd", ""},
    {"overlong two-byte NUL", "[\xc0\x80]", ""},
    {"overlong three-byte '/'", "\xe0\x80\xaf", ""},
    {"overlong three-byte U+07FF", "\xe0\x9f\xbf", ""},
    {"overlong four-byte '/'", "\xf0\x80\x80\xaf", ""},
    {"overlong four-byte U+FFFF", "\xf0\x8f\xbf\xbf", ""},
    {"lone high surrogate", "a\xed\xa0\x80" "b", ""},
    {"lone low surrogate", "\xed\xbf\xbf", ""},
    {"surrogate pair in three-byte forms", "\xed\xa0\xbd\xed\xb8\x80", ""},
    {"U+110000", "\xf4\x90\x80\x80", ""},
    {"F5 lead byte", "\xf5\x80\x80\x80", ""},
    {"FF byte", "a\xff" "b", ""},
    {"stray continuation byte", "a\x80" "b", ""},
    {"truncated two-byte", "x\xc3", ""},
    {"truncated three-byte", "x\xe2\x82", ""},
    {"truncated four-byte", "\xf0\x9f\x98" "x", ""},
    {"lead byte before ASCII", "\xc3" "a", ""},
};

#endif
