#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

// "lang.lang": a u32 offset of the index; the index is a u32 count and that
// many (block offset, block length) pairs; a block is a language code, a u32
// count and that many (u32 id, text) pairs. Texts are u16-length-prefixed
// UTF-8. All integers little-endian.
using LangTable = std::map<int, std::wstring>;

// Reads the block of |code|, else the "en" block (else whatever lies at
// offset 0). False, with |table| empty, when the file is missing or damaged
// or the block holds no text.
bool ReadLangFile(const std::string& path, const std::string& code, LangTable* table);
bool ReadLangBytes(const std::string& bytes, const std::string& code, LangTable* table);

// The language codes of the file's blocks, in index order; nothing when
// the index or a block header is damaged.
std::optional<std::vector<std::string>> ListLangCodes(const std::string& bytes);

// Builds the file from language code -> (id -> UTF-8 text).
std::string BuildLangFile(const std::map<std::string, std::map<int, std::string>>& languages);

// The languages of the interface, in the menu's order.
inline constexpr std::array<const char*, 4> kInterfaceLanguages = {"en", "ru", "es", "ua"};

// The process-wide table used by the window texts.
// |code| empty = the system locale's language; "zh" (any case) = "en".
bool LoadLanguage(const std::wstring& path, const std::wstring& code);
std::wstring GetLangString(int id);
// The code of the loaded language ("en" when none loaded).
std::string CurrentLanguage();
