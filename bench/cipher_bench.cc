// Throughput of our cipher and digest code next to OpenSSL's on the same
// input, in one run; the closing table gives ours / OpenSSL's per pair.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>

#include "bench/bench_figures.h"
#include "tests/test_support/openssl_oracle.h"
#include "util/aes.h"
#include "util/base64.h"
#include "util/cipher.h"
#include "util/md5.h"
#include "util/sha1.h"

namespace {

// A multiple of the 16-byte AES block: the block loops end exactly at the end of the text, and
// OpenSSL can work without padding.
constexpr size_t kTextSize = 64 * 1024;
const std::string kKeyText = "c7f1a7f6ade8a0c1ba3d73c2b82b7068cee6976aa785c56a";

// Built once, on first use, from a fixed seed: printable ASCII, codes 32 to 126, the same for both
// sides of every pair.
const std::string& Text() {
  static const std::string text = [] {
    std::mt19937 rng(7);
    std::string s(kTextSize, '\0');
    for (auto& c : s) c = static_cast<char>(32 + rng() % 95);
    return s;
  }();
  return text;
}

// The key is the first 16 characters taken as bytes, not the hex digits decoded. With padding, the
// 65536-byte text encrypts to 65552 bytes, since PKCS padding adds a whole block to a full last
// one.
std::string OpenSslAesEcb(const std::string& data, bool encrypt, bool padding) {
  return testing_support::OpenSslAesEcb(kKeyText.substr(0, 16), data, encrypt, padding);
}

using testing_support::OpenSslBase64Decode;
using testing_support::OpenSslBase64Encode;

// Call it after the timing loop, when state.iterations() holds the final count.
void SetBytes(benchmark::State& state, size_t per_iteration) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * per_iteration));
}

// The text helpers: Base64 in and out around AES-128-ECB with padding.
void Ours_AesEncryptText(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(util::AesEncryptToBase64(Text(), kKeyText));
  SetBytes(state, kTextSize);
}
void OpenSsl_AesEncryptText(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(OpenSslBase64Encode(OpenSslAesEcb(Text(), true, true)));
  }
  SetBytes(state, kTextSize);
}
void Ours_AesDecryptText(benchmark::State& state) {
  // Encrypted before the loop, so that only decoding and decryption are timed.
  const std::string b64 = util::AesEncryptToBase64(Text(), kKeyText);
  for (auto _ : state) benchmark::DoNotOptimize(util::AesDecryptFromBase64(b64, kKeyText));
  SetBytes(state, kTextSize);
}
void OpenSsl_AesDecryptText(benchmark::State& state) {
  // The same ciphertext as our side gets, so both decrypt identical input.
  const std::string b64 = util::AesEncryptToBase64(Text(), kKeyText);
  for (auto _ : state) {
    benchmark::DoNotOptimize(OpenSslAesEcb(OpenSslBase64Decode(b64), false, true));
  }
  SetBytes(state, kTextSize);
}

// Raw blocks: the cipher alone.
void Ours_AesEncryptBlocks(benchmark::State& state) {
  util::AesKey key;
  // The key schedule is computed once, outside the loop, which then times the block calls alone.
  util::AesExpandKey(reinterpret_cast<const uint8_t*>(kKeyText.data()), &key);
  std::string out(kTextSize, '\0');
  for (auto _ : state) {
    // ECB blocks are independent, so each is handled on its own: 65536 / 16 = 4096 calls per
    // iteration.
    for (size_t i = 0; i < kTextSize; i += 16) {
      util::AesEncryptBlock(key, reinterpret_cast<const uint8_t*>(Text().data() + i),
                            reinterpret_cast<uint8_t*>(out.data() + i));
    }
    benchmark::DoNotOptimize(out.data());
  }
  SetBytes(state, kTextSize);
}
void OpenSsl_AesEncryptBlocks(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(OpenSslAesEcb(Text(), true, false));
  SetBytes(state, kTextSize);
}
void Ours_AesDecryptBlocks(benchmark::State& state) {
  util::AesKey key;
  util::AesExpandKey(reinterpret_cast<const uint8_t*>(kKeyText.data()), &key);
  std::string out(kTextSize, '\0');
  for (auto _ : state) {
    for (size_t i = 0; i < kTextSize; i += 16) {
      // Plain text serves as the ciphertext here: AES decryption accepts any 16 bytes, and the
      // result is not checked.
      util::AesDecryptBlock(key, reinterpret_cast<const uint8_t*>(Text().data() + i),
                            reinterpret_cast<uint8_t*>(out.data() + i));
    }
    benchmark::DoNotOptimize(out.data());
  }
  SetBytes(state, kTextSize);
}
void OpenSsl_AesDecryptBlocks(benchmark::State& state) {
  // Padding has to be off: this input is not real ciphertext, so its last block would hardly ever
  // decrypt to valid padding.
  for (auto _ : state) benchmark::DoNotOptimize(OpenSslAesEcb(Text(), false, false));
  SetBytes(state, kTextSize);
}

void Ours_Md5(benchmark::State& state) {
  for (auto _ : state) {
    // A new context for each iteration, so that every digest starts from the initial state and
    // covers the text once.
    util::Md5Context ctx;
    ctx.Init();
    ctx.Update(Text().data(), Text().size());
    ctx.Final();
    benchmark::DoNotOptimize(ctx.digest);
  }
  SetBytes(state, kTextSize);
}
void OpenSsl_Md5(benchmark::State& state) {
  // Room for the largest EVP digest; MD5 fills 16 bytes of it.
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned len;
  for (auto _ : state) {
    EVP_Digest(Text().data(), Text().size(), out, &len, EVP_md5(), nullptr);
    benchmark::DoNotOptimize(out);
  }
  SetBytes(state, kTextSize);
}

void Ours_Sha1(benchmark::State& state) {
  for (auto _ : state) {
    util::SHA1 sha;
    sha.Input(reinterpret_cast<const unsigned char*>(Text().data()), kTextSize);
    uint32_t words[5];
    // The digest comes out as five 32-bit words, 160 bits in all.
    sha.Result(words);
    benchmark::DoNotOptimize(words);
  }
  SetBytes(state, kTextSize);
}
void OpenSsl_Sha1(benchmark::State& state) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned len;
  for (auto _ : state) {
    EVP_Digest(Text().data(), Text().size(), out, &len, EVP_sha1(), nullptr);
    benchmark::DoNotOptimize(out);
  }
  SetBytes(state, kTextSize);
}

// Pairs run back to back, ours first; each ratio is a figure of the summary.
const struct {
  // The part of the function names after "Ours_" and "OpenSsl_". The lookup is by string, so
  // renaming a benchmark without changing this drops its row and its figure.
  const char* pair;
  const char* figure;
} kPairs[] = {{"AesEncryptText", "aes_encrypt_text"},
              {"AesDecryptText", "aes_decrypt_text"},
              {"AesEncryptBlocks", "aes_encrypt_blocks"},
              {"AesDecryptBlocks", "aes_decrypt_blocks"},
              {"Md5", "md5"},
              {"Sha1", "sha1"}};

// Keeps the normal console output while collecting a rate for each benchmark, which PrintRatios
// then joins into pairs by name.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      // The value is in the run's time unit, nanoseconds unless a benchmark sets another: 65536
      // bytes in 32768 ns give a rate of 2.
      double seconds = run.GetAdjustedRealTime();
      // A later run of the same name replaces the earlier rate.
      rates_[run.benchmark_name()] = kTextSize / seconds;
    }
  }
  void PrintRatios() {
    std::printf("\n%-18s %14s %14s %8s\n", "pair", "ours MB/s", "OpenSSL MB/s", "ratio");
    for (const auto& [pair, figure] : kPairs) {
      const auto ours = rates_.find("Ours_" + std::string(pair));
      const auto theirs = rates_.find("OpenSsl_" + std::string(pair));
      if (ours == rates_.end() || theirs == rates_.end()) continue;  // filtered out
      // Rates are bytes per nanosecond; 1 byte/ns = 1000 MB/s.
      std::printf("%-18s %14.1f %14.1f %8.2f\n", pair, ours->second * 1e3, theirs->second * 1e3,
                  ours->second / theirs->second);
      // Above 1 means ours is faster: 2 bytes/ns against 4 gives 0.50.
      RecordFigure(figure, ours->second / theirs->second);
    }
  }

 private:
  std::map<std::string, double> rates_;
};

}  // namespace

// The macro registers each function under its own name, and registration order is the order of
// running.
BENCHMARK(Ours_AesEncryptText);
BENCHMARK(OpenSsl_AesEncryptText);
BENCHMARK(Ours_AesDecryptText);
BENCHMARK(OpenSsl_AesDecryptText);
BENCHMARK(Ours_AesEncryptBlocks);
BENCHMARK(OpenSsl_AesEncryptBlocks);
BENCHMARK(Ours_AesDecryptBlocks);
BENCHMARK(OpenSsl_AesDecryptBlocks);
BENCHMARK(Ours_Md5);
BENCHMARK(OpenSsl_Md5);
BENCHMARK(Ours_Sha1);
BENCHMARK(OpenSsl_Sha1);

int main(int argc, char** argv) {
  // Takes the library's own flags, such as the filter, out of argv, so it comes before the run.
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Only after the run, which fills the rates the table is made from.
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
