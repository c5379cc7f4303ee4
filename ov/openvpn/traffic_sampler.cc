/*
 * Measures the throughput of one network interface from its running byte counters.
 * SetUpTrafficSampler picks the interface and must run first; each SampleTraffic call then
 * compares the counters with those of the call before and turns the difference into a rate.
 * ResetTrafficSample drops that baseline but keeps the chosen interface.
 */
#include "ov/openvpn/traffic_sampler.h"

#include "platform/sys/ticks.h"

uint32_t PerSecond(uint32_t delta, uint64_t elapsed_ms) {
  if (elapsed_ms == 0) return delta;
  // The product needs 64 bits, as it passes 32 bits from about 4.3 million bytes on. 3000 bytes in
  // 1500 ms give 2000.
  return static_cast<uint32_t>(static_cast<uint64_t>(delta) * 1000 / elapsed_ms);
}

TrafficSampler::TrafficSampler(TableReader read_table, Clock clock)
    : read_table_(read_table ? std::move(read_table)
                             : [](std::vector<sys::NetAdapter>* table) { return sys::ListNetAdapters(table); }),
      clock_(clock ? std::move(clock) : [] { return sys::GetTickCount64(); }) {}

void TrafficSampler::SetUpTrafficSampler() {
  // A failed read leaves no adapters, and SampleTraffic then returns at its range check.
  if (!read_table_(&table_)) table_.clear();
  adapters_.clear();
  // The adapter list is the physical side of the table: no loopback.
  for (const auto& adapter : table_) {
    if (adapter.loopback || adapter.description.empty()) continue;
    AdapterRecord record;
    record.description = adapter.description;
    record.ipv4 = adapter.ipv4;
    record.mask = adapter.mask;
    record.gateway = adapter.gateway;
    for (size_t i = 0; i < table_.size() && record.row < 0; ++i) {
      if (table_[i].description == record.description) record.row = static_cast<int>(i);
    }
    for (size_t i = 0; i < table_.size() && record.row < 0; ++i) {
      const std::string& row = table_[i].description;
      if (row.find(record.description) != std::string::npos || record.description.find(row) != std::string::npos) {
        record.row = static_cast<int>(i);
      }
    }
    if (record.row >= 0) {
      const auto& row = table_[record.row];
      record.row_description = row.description;
      record.bytes_in = row.bytes_in;
      record.bytes_out = row.bytes_out;
    }
    adapters_.push_back(std::move(record));
  }
  selected_ = 0;
  uint32_t best = 0;
  bool found = false;
  for (size_t i = 0; i < adapters_.size(); ++i) {
    const auto& a = adapters_[i];
    if (a.row < 0 || table_[a.row].status != sys::OperStatus::kUp) continue;
    const uint32_t sum = a.bytes_in + a.bytes_out;
    // A tie keeps the earlier interface, and found lets one with zero traffic be chosen. If none
    // is up, selected_ stays 0.
    if (!found || sum > best) {
      found = true;
      best = sum;
      selected_ = static_cast<int>(i);
    }
  }
}

void TrafficSampler::SampleTraffic() {
  if (selected_ < 0 || selected_ >= static_cast<int>(adapters_.size())) return;
  // A failed read or a vanished row keeps the last rates and baseline, so the next good sample
  // averages over the whole gap.
  if (!read_table_(&table_)) return;
  // Rows are looked up by description again: the table's order may change.
  const std::string& wanted = adapters_[selected_].row_description;
  const sys::NetAdapter* row = nullptr;
  for (const auto& r : table_) {
    if (r.description == wanted) row = &r;
  }
  if (!row) return;
  const uint64_t now_ms = clock_();
  in_now_ = row->bytes_in;
  out_now_ = row->bytes_out;
  // Two zero counters also become the baseline, which makes the next sample count as a first one.
  if (in_now_ == 0 && out_now_ == 0) {
    delta_in_ = delta_out_ = 0;
  } else if (in_before_ != 0 || out_before_ != 0) {
    // A counter falling from 5000 to 100 wraps to 4294962396 here, which the limit below turns
    // into 0.
    delta_in_ = static_cast<uint32_t>(in_now_ - in_before_);
    delta_out_ = static_cast<uint32_t>(out_now_ - out_before_);
  } else {
    delta_in_ = delta_out_ = 0;
  }
  // A counter reset or wrap is not a burst of traffic.
  if (delta_in_ > 0x40000000u) delta_in_ = 0;
  if (delta_out_ > 0x40000000u) delta_out_ = 0;
  // Without a baseline sampled_at_ms_ has no meaning for this sample. Scaling comes after the
  // limit, which therefore applies to bytes, not to rates.
  if (in_before_ != 0 || out_before_ != 0) {
    delta_in_ = PerSecond(delta_in_, now_ms - sampled_at_ms_);
    delta_out_ = PerSecond(delta_out_, now_ms - sampled_at_ms_);
  }
  in_before_ = in_now_;
  out_before_ = out_now_;
  sampled_at_ms_ = now_ms;
}

void TrafficSampler::ResetTrafficSample() {
  // With a zero baseline the next sample reports no traffic, so bytes counted before it do not
  // show as a burst. sampled_at_ms_ can stay, since it is read only with a nonzero baseline.
  in_now_ = out_now_ = in_before_ = out_before_ = 0;
  delta_in_ = delta_out_ = 0;
}
