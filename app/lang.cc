/*
 * Reads and builds the binary language file and holds the loaded texts for the whole process.
 * LoadLanguage settles the code, parses the file into a local table and swaps it in under the
 * mutex that GetLangString and CurrentLanguage also take. Parsing goes through a bounds-checked
 * cursor, so a cut or damaged file ends in a failure result and not in a read past the end.
 * BuildLangFile writes the same layout that ReadLangBytes and ListLangCodes read.
 */
#include "app/lang.h"

#include <cstdint>
#include <fstream>
#include <mutex>
#include <sstream>

#include "app/app_settings.h"
#include "platform/sys/locale.h"
#include "util/text.h"

namespace {

std::mutex g_table_mutex;
// Guarded by g_table_mutex together with g_code; the two change under one lock.
LangTable g_table;
std::string g_code = "en";  // the language g_table holds

// A cursor over bytes it does not own, so the string must outlive it. pos_ never exceeds the size,
// which keeps the subtraction in the length checks from wrapping.
class Reader {
 public:
  explicit Reader(const std::string& bytes) : bytes_(bytes) {}
  bool Seek(uint64_t pos) {
    // The end itself is a valid position; the next read there fails.
    if (pos > bytes_.size()) return false;
    pos_ = static_cast<size_t>(pos);
    return true;
  }
  bool U16(uint32_t* v) { return Int(2, v); }
  bool U32(uint32_t* v) { return Int(4, v); }
  bool String(std::string* s) {
    uint32_t length;
    if (!U16(&length) || bytes_.size() - pos_ < length) return false;
    s->assign(bytes_, pos_, length);
    pos_ += length;
    return true;
  }

 private:
  bool Int(size_t n, uint32_t* v) {
    if (bytes_.size() - pos_ < n) return false;
    *v = 0;
    // Lowest byte first: the bytes 34 12 (hex) give 0x1234. The cast to uint8_t keeps a byte above
    // 0x7f from being sign-extended over the higher bits.
    for (size_t i = 0; i < n; ++i) *v |= uint32_t(static_cast<uint8_t>(bytes_[pos_ + i])) << (8 * i);
    pos_ += n;
    return true;
  }
  const std::string& bytes_;
  size_t pos_ = 0;
};

std::wstring DecodeText(const std::string& utf8) {
  std::wstring text = util::ToWide(utf8);
  // Drops a leading byte order mark, which would otherwise become part of the text.
  if (!text.empty() && text[0] == 0xfeff) text.erase(0, 1);
  return text;
}

void PutInt(std::string* out, uint32_t v, size_t n) {
  for (size_t i = 0; i < n; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

void PutString(std::string* out, const std::string& s) {
  PutInt(out, static_cast<uint32_t>(s.size()), 2);
  out->append(s);
}

}  // namespace

bool ReadLangBytes(const std::string& bytes, const std::string& code, LangTable* table) {
  table->clear();
  Reader r(bytes);
  uint32_t index_offset, count;
  if (!r.U32(&index_offset) || !r.Seek(index_offset) || !r.U32(&count)) return false;
  std::vector<uint32_t> blocks;
  // The list grows only with pairs really read, so an inflated count fails at the end of the bytes
  // instead of reserving memory for it.
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t offset, unused;
    if (!r.U32(&offset) || !r.U32(&unused)) return false;
    blocks.push_back(offset);
  }
  bool matched = false;
  uint32_t fallback = 0;
  std::string block_code;
  for (uint32_t offset : blocks) {
    if (!r.Seek(offset) || !r.String(&block_code)) return false;
    if (block_code == code) {
      // Leaves the cursor just behind the code, at the entry count. The fallback below seeks and
      // reads its code again to arrive at the same place.
      matched = true;
      break;
    }
    if (block_code == "en") fallback = offset;
  }
  if (!matched && (!r.Seek(fallback) || !r.String(&block_code))) return false;

  uint32_t entries;
  if (!r.U32(&entries)) return false;
  // An id that occurs twice keeps its last text.
  for (uint32_t i = 0; i < entries; ++i) {
    uint32_t id;
    std::string text;
    if (!r.U32(&id) || !r.String(&text)) {
      table->clear();  // a damaged block gives no half table
      return false;
    }
    (*table)[static_cast<int>(id)] = DecodeText(text);
  }
  return entries != 0;
}

std::optional<std::vector<std::string>> ListLangCodes(const std::string& bytes) {
  Reader r(bytes);
  uint32_t index_offset, count;
  if (!r.U32(&index_offset) || !r.Seek(index_offset) || !r.U32(&count)) return std::nullopt;
  std::vector<uint32_t> blocks;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t offset, unused;
    if (!r.U32(&offset) || !r.U32(&unused)) return std::nullopt;
    blocks.push_back(offset);
  }
  std::vector<std::string> codes;
  for (uint32_t offset : blocks) {
    std::string code;
    if (!r.Seek(offset) || !r.String(&code)) return std::nullopt;
    codes.push_back(code);
  }
  return codes;
}

bool ReadLangFile(const std::string& path, const std::string& code, LangTable* table) {
  table->clear();
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream bytes;
  bytes << in.rdbuf();
  return ReadLangBytes(bytes.str(), code, table);
}

std::string BuildLangFile(const std::map<std::string, std::map<int, std::string>>& languages) {
  std::string out;
  PutInt(&out, 0, 4);  // index offset, filled in below
  std::vector<std::pair<uint32_t, uint32_t>> index;
  // The map is sorted, so blocks and index come out in code order and equal input gives equal
  // bytes.
  for (const auto& [code, texts] : languages) {
    uint32_t start = static_cast<uint32_t>(out.size());
    PutString(&out, code);
    PutInt(&out, static_cast<uint32_t>(texts.size()), 4);
    for (const auto& [id, text] : texts) {
      PutInt(&out, static_cast<uint32_t>(id), 4);
      PutString(&out, text);
    }
    index.emplace_back(start, static_cast<uint32_t>(out.size()) - start);
  }
  // Known only after all blocks are written. For "en" with the single text "Hi", the block takes 4
  // + 4 + 4 + 4 = 16 bytes from offset 4, so the index starts at 20 and holds the pair (4, 16).
  uint32_t index_offset = static_cast<uint32_t>(out.size());
  PutInt(&out, static_cast<uint32_t>(index.size()), 4);
  for (const auto& [offset, length] : index) {
    PutInt(&out, offset, 4);
    PutInt(&out, length, 4);
  }
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((index_offset >> (8 * i)) & 0xff);
  return out;
}

bool LoadLanguage(const std::wstring& path, const std::wstring& requested) {
  std::wstring code = requested;
  if (code.empty()) {
    code = LanguageForLocaleId(sys::GetLocaleInfo().locale_id);
  } else if (code.size() == 2 && (code[0] | 0x20) == L'z' && (code[1] | 0x20) == L'h') {
    // Setting bit 0x20 folds ASCII case: 'Z' (0x5a) becomes 'z' (0x7a).
    code = L"en";
  }
  LangTable table;
  bool ok = ReadLangFile(util::ToNarrow(path), util::ToNarrow(code), &table);
  // Taken only after the file is read, so text lookups wait just for the swap. A failed load swaps
  // in an empty table, and GetLangString then returns empty strings.
  std::lock_guard<std::mutex> lock(g_table_mutex);
  g_table.swap(table);
  g_code = ok ? util::ToNarrow(code) : "en";
  return ok;
}

std::string CurrentLanguage() {
  std::lock_guard<std::mutex> lock(g_table_mutex);
  return g_code;
}

std::wstring GetLangString(int id) {
  std::lock_guard<std::mutex> lock(g_table_mutex);
  auto it = g_table.find(id);
  // Returns a copy, which stays valid when another language is loaded.
  return it == g_table.end() ? std::wstring() : it->second;
}
