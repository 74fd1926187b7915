// AnsiCodePage: conversion between the gateway's UTF-8 text and the 8-bit code page
// of the files it exchanges with other programs (Windows-1252 unless the environment
// variable ZEV_ANSI_CODEPAGE names another iconv charset). A character the code page
// cannot represent becomes "?". In Windows-1252 the five bytes it leaves undefined
// (0x81, 0x8D, 0x8F, 0x90, 0x9D) stand for the C1 controls of the same value, both
// ways, as on Windows. Thread-safe: each thread keeps its own converters.
#pragma once

#include <string>
#include <string_view>

namespace zev {

// The iconv name of the code page in force, e.g. "WINDOWS-1252".
std::string AnsiCodePageName();
std::string Utf8ToAnsi(std::string_view utf8);
// The same, appended to out: a file of many lines is built without a copy a line.
void AppendAnsi(std::string& out, std::string_view utf8);
std::string AnsiToUtf8(std::string_view ansi);

}  // namespace zev
