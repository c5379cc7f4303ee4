/*
 * Formats the connection time and speeds and decides when a connection's quality report is due.
 * QualityReport is armed once per connection; OnTick then gathers peak rates until the time limit
 * passes, returns the parameters once and stays quiet until the next Arm().
 */
#include "app/ui/status_display.h"

#include <cinttypes>
#include <cstdio>

namespace {

constexpr int64_t kGiga = 1073741824;
constexpr int64_t kMega = 1048576;
constexpr int64_t kKilo = 1024;
constexpr int64_t kImplausibleRate = int64_t{1} << 30;
constexpr int kBitsPerByte = 8;

}  // namespace

std::wstring FormatConnectedTime(uint64_t elapsed_ms) {
  wchar_t text[48];
  // 3723000 ms gives 1, 62 % 60 = 2 and 3723 % 60 = 3, so "01:02:03".
  std::swprintf(text, sizeof text / sizeof text[0], L"%02" PRIu64 L":%02" PRIu64 L":%02" PRIu64, elapsed_ms / 3600000,
                elapsed_ms / 60000 % 60, elapsed_ms / 1000 % 60);
  return text;
}

std::wstring FormatSpeed(int bytes_per_second) {
  // 32-bit arithmetic, as the rates come.
  const int32_t bits = static_cast<int32_t>(static_cast<uint32_t>(bytes_per_second) * kBitsPerByte);
  // The comparisons are strict and the divisions truncate: 128 bytes are 1024 bits and stay "1024
  // bps", while 129 bytes are 1032 bits and show "1 Kbps".
  if (bits > kGiga) return std::to_wstring(bits / kGiga) + L" Gbps";
  if (bits > kMega) return std::to_wstring(bits / kMega) + L" Mbps";
  if (bits > kKilo) return std::to_wstring(bits / kKilo) + L" Kbps";
  return std::to_wstring(bits) + L" bps";
}

int64_t ShownRate(int64_t bytes_per_second) {
  // Exactly 2^30 still passes; negative rates become 0.
  return bytes_per_second > kImplausibleRate || bytes_per_second < 0 ? 0 : bytes_per_second;
}

void QualityReport::Arm() {
  pending_ = true;
  peak_in_ = peak_out_ = 0;
}

std::optional<EventParams> QualityReport::OnTick(uint64_t elapsed_ms, int64_t rate_in, int64_t rate_out,
                                                 const Totals& totals) {
  if (!pending_) return std::nullopt;
  // Whole seconds are compared, so 2999 ms counts as 2 and the report is first due at 3000 ms. The
  // rates of the tick that sends it do not enter the peaks.
  if (elapsed_ms / 1000 > kReportAfterSeconds) {
    pending_ = false;
    const int64_t down = totals.engine_totals ? totals.download / 3 * kBitsPerByte : totals.download;
    const int64_t up = totals.engine_totals ? totals.upload / 3 * kBitsPerByte : totals.upload;
    EventParams params{{"download_speed", std::to_string(down)},
                       {"upload_speed", std::to_string(up)},
                       {"download_speed_highest", std::to_string(peak_in_ * kBitsPerByte)},
                       {"upload_speed_highest", std::to_string(peak_out_ * kBitsPerByte)}};
    peak_in_ = peak_out_ = 0;
    return params;
  }
  if (rate_in > peak_in_) peak_in_ = rate_in;
  if (rate_out > peak_out_) peak_out_ = rate_out;
  return std::nullopt;
}
