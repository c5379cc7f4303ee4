#pragma once

#include <string>

// One encrypted file of the data directory: read, trimmed of trailing line
// ends and tabs, decrypted; empty when missing or not decryptable.
std::string ReadDataFile(const std::wstring& name);
// Writes |bytes| unchanged (callers encrypt plain data first), creating the
// data directory when missing. Written beside the old file and renamed over
// it, so a failed write never leaves a torn file.
void WriteDataFile(const std::string& bytes, const std::wstring& name);
