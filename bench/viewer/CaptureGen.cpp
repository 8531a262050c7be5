/*
 * Builds a synthetic capture of an exact byte length from one seed and gives it its final name
 * once it is complete. The generator first makes a pool of ready lines, a hex dump and the
 * Cyrillic texts, then draws records of mixed kinds and sends them through one buffer to the file;
 * the count of bytes left decides when to turn to short records and then to the torn end. The
 * random state, running number and clock are shared by these steps, so an added, dropped or moved
 * draw changes the rest of the file for a given seed.
 */
#include "CaptureGen.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "SimCategories.h"
#include "SimStream.h"

namespace {

// Out of 100,000 records; the rest are the device's own short lines.
constexpr std::uint32_t kUnstampedPer100k = 5;  // a foreign line or an empty record
constexpr std::uint32_t kLfOnlyPer100k = 5;
constexpr std::uint32_t kNulPer100k = 20;
constexpr std::uint32_t kCyrillicPer100k = 3000;
constexpr std::uint32_t kLongPer100k = 4000;

constexpr std::size_t kCut = 1022;       // the reader ends a line here, the rest comes as the next
constexpr std::size_t kVariants = 2048;  // per category, so neighbours carry unrelated numbers
constexpr std::size_t kFlushAt = 4u << 20;
constexpr std::uint32_t kDumpBytes = 4096;

struct TRandom {
  std::uint64_t State;
  std::uint64_t Next() {  // splitmix64
    std::uint64_t z = (State += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  std::uint32_t Below(std::uint32_t n) { return static_cast<std::uint32_t>(Next() % n); }
};

// Windows-1251 for the Cyrillic letters and ASCII; enough for the texts below.
std::string ToCp1251(const char* utf8) {
  std::string out;
  for (const auto* p = reinterpret_cast<const unsigned char*>(utf8); *p != 0;) {
    if (*p < 0x80) {
      out += static_cast<char>(*p++);
      continue;
    }
    // Takes anything outside ASCII as a two-byte sequence, which holds for Cyrillic: five bits of
    // the first byte, six of the second. D0 BF gives 0x43f, and that becomes 0xc0 + 0x2f = 0xef.
    const unsigned code = ((p[0] & 0x1fu) << 6) | (p[1] & 0x3fu);
    p += 2;
    if (code >= 0x410 && code <= 0x44f)
      out += static_cast<char>(0xc0 + (code - 0x410));
    else if (code == 0x401)
      out += '\xa8';
    else if (code == 0x451)
      out += '\xb8';
    else
      out += '?';
  }
  return out;
}

// A calendar clock that only moves forward, one second or more at a time.
class TStampClock {
 public:
  TStampClock() { Format(); }
  void Advance(std::uint32_t seconds) {
    for (std::uint32_t i = 0; i < seconds; ++i) Tick();
    Format();
  }
  const char* Stamp() const { return FStamp; }  // 20 bytes, the blank included
  // Reads the fields as one decimal number, so later times compare greater: the starting clock
  // gives 20261231220000. The LL keeps the arithmetic in 64 bits, as the value is far beyond 32.
  std::int64_t Key() const {
    return ((((FYear * 100LL + FMonth) * 100 + FDay) * 100 + FHour) * 100 + FMinute) * 100 +
           FSecond;
  }

 private:
  // Carries ripple upward, and a return means the unit did not overflow. From 31-12-2026 23:59:59
  // one tick runs through to 01-01-2027 00:00:00.
  void Tick() {
    if (++FSecond < 60) return;
    FSecond = 0;
    if (++FMinute < 60) return;
    FMinute = 0;
    if (++FHour < 24) return;
    FHour = 0;
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (FYear % 4 == 0 && FYear % 100 != 0) || FYear % 400 == 0;
    const int days = kDays[FMonth - 1] + (FMonth == 2 && leap ? 1 : 0);
    if (++FDay <= days) return;
    FDay = 1;
    if (++FMonth <= 12) return;
    FMonth = 1;
    ++FYear;
  }
  void Format() {
    char* p = FStamp;
    // Fills a field from its last digit back, with leading zeros, then adds the separator. The six
    // fields take 3 + 3 + 5 + 3 + 3 + 3 = 20 bytes, so the array is full and has no closing zero.
    const auto put = [&p](int value, int digits, char after) {
      for (int i = digits - 1; i >= 0; --i, value /= 10) p[i] = static_cast<char>('0' + value % 10);
      p[digits] = after;
      p += digits + 1;
    };
    put(FDay, 2, '-');
    put(FMonth, 2, '-');
    put(FYear, 4, ' ');
    put(FHour, 2, ':');
    put(FMinute, 2, ':');
    put(FSecond, 2, ' ');
  }
  // Late evening, so that a long file runs over midnight and into the next month.
  int FYear = 2026, FMonth = 12, FDay = 31, FHour = 22, FMinute = 0, FSecond = 0;
  char FStamp[20] = {};
};

class TGenerator {
 public:
  explicit TGenerator(std::uint64_t seed) : FRandom{seed * 0x2545f4914f6cdd1dULL + 1} {
    // Category after category, so variant v of category c sits at c * kVariants + v, the index
    // DeviceLine relies on.
    for (std::size_t c = 0; c < zsim::kCategories.size(); ++c)
      for (std::size_t v = 0; v < kVariants; ++v) {
        std::string line =
            zsim::MakeDebugLine(static_cast<std::uint32_t>(FRandom.Next()), static_cast<int>(c), 0);
        line.resize(line.size() - 2);  // its CR LF
        FPool.push_back(std::move(line));
      }
    static const char* const kCyrillic[] = {
        "принято {len} байт от 192.168.1.{n}",
        "Ошибка контрольной суммы пакета 0x{hex}, повтор {n}",
        "очередь передачи: {n} из 255, порт {port}",
        "Соединение с 192.168.1.{n} разорвано: нет ответа {len} мс",
        "ЗАПИСЬ во флеш: блок {n}, {len} байт",
        "ёмкость буфера {len}, занято {n}",
    };
    for (const char* text : kCyrillic) FCyrillic.push_back(ToCp1251(text));
    static const char kHex[] = "0123456789abcdef";
    for (std::size_t i = 0; i < FDump.size(); i += 3) {
      const std::uint32_t byte = FRandom.Below(256);
      FDump[i] = kHex[byte >> 4];
      FDump[i + 1] = kHex[byte & 15];
      FDump[i + 2] = ' ';
    }
    FLeftInSecond = SecondLength();
  }

  bool Run(std::FILE* out, std::uint64_t bytes, TCaptureGenStats* stats) {
    FOut = out;
    FStats = stats;
    FStats->FirstStampKey = FClock.Key();
    // The most LongLine can ask for is 1622 bytes, written as two records: 1622 + 2 * 22 = 1666
    // bytes with stamps and line ends, below the 2244 of kRoom.
    std::uint64_t left = bytes;
    std::string line;
    // Any record fits while this much is left; then short ones only, then the torn end.
    constexpr std::uint64_t kRoom = 2 * kCut + 200;
    while (left > kRoom) left -= EmitRecord(line);
    // A short record takes at most 20 + 100 + 2 = 122 bytes, so from 141 or more at least 19 stay
    // over for the torn end.
    while (left > 140) {
      line = DeviceLine();
      if (line.size() > 100) line.resize(100);
      left -= PutRecord(line, true, false);
    }
    if (left > 0) {
      // Torn: the stamp and as much of a line as fits, no line end.
      StepRecord();
      std::string torn(FClock.Stamp(), 20);
      torn += DeviceLine();
      // Cuts the text, or pads it with dots, to exactly what is left, which makes the file size
      // come out to the byte.
      torn.resize(static_cast<std::size_t>(left), '.');
      Put(torn.data(), torn.size());
      ++FStats->Records;
    }
    FStats->LastStampKey = FClock.Key();
    FStats->Bytes = bytes;
    return Flush();
  }

 private:
  // About 1,150 records a second, the link's rate, and now and then a pause in
  // the session of up to ten minutes.
  std::uint32_t SecondLength() { return 1100 + FRandom.Below(101); }
  // Called before a stamp is used. At zero the counter wraps, but it is set again at once; about
  // one step in 3000 is a pause of 1 to 600 seconds, the others move by one second.
  void StepRecord() {
    if (FLeftInSecond-- > 0) return;
    FLeftInSecond = SecondLength();
    FClock.Advance(FRandom.Below(3000) == 0 ? 1 + FRandom.Below(600) : 1);
  }

  // Takes the categories in turn and a random variant, then writes the running number over the
  // first eight characters: 123 becomes 00000123. The line is a copy, so the pool stays as built.
  std::string DeviceLine() {
    const std::size_t category = FSeq % zsim::kCategories.size();
    std::string line = FPool[category * kVariants + FRandom.Below(kVariants)];
    std::uint32_t seq = FSeq++ % 100000000u;
    for (int i = 7; i >= 0; --i, seq /= 10) line[static_cast<std::size_t>(i)] = '0' + seq % 10;
    return line;
  }

  std::string CyrillicLine() {
    std::string line = DeviceLine();
    // Keeps the device's own start up to and including the first "] " and puts the Cyrillic text
    // after it, so the pooled lines must hold that mark.
    line.resize(line.find("] ") + 2);
    const auto pick = FRandom.Below(static_cast<std::uint32_t>(FCyrillic.size()));
    const std::string& format = FCyrillic[pick];
    char number[16];
    for (std::size_t i = 0; i < format.size(); ++i) {
      if (format[i] != '{') {
        line += format[i];
        continue;
      }
      const std::size_t end = format.find('}', i);
      // The first letter after the brace tells the placeholders apart, with hex left for the last
      // branch.
      const char kind = format[i + 1];
      if (kind == 'l')
        std::snprintf(number, sizeof number, "%u", 1 + FRandom.Below(1460));
      else if (kind == 'n')
        std::snprintf(number, sizeof number, "%u", 1 + FRandom.Below(254));
      else if (kind == 'p')
        std::snprintf(number, sizeof number, "%u", 1024 + FRandom.Below(64512));
      else
        std::snprintf(number, sizeof number, "%04x", FRandom.Below(65536));
      line += number;
      i = end;
    }
    return line;
  }

  // A line the device sends longer than usual: padded as the device pads a fixed
  // line length, or a dump of bytes; some run past the cut.
  std::string LongLine() {
    std::string line = DeviceLine();
    // A quarter come to 1023 to 1622 bytes, past the cut, the others to 100 to 1021.
    const std::size_t length =
        FRandom.Below(4) == 0 ? kCut + 1 + FRandom.Below(600) : 100 + FRandom.Below(kCut - 100);
    if (FRandom.Below(2) == 0) {
      line += ' ';
      line.resize(length, '.');
    } else {
      line += " dump: ";
      // Whole bytes from anywhere in the dump; it holds more than the longest line.
      const std::size_t from = 3 * FRandom.Below(kDumpBytes - 700);
      // The start is at most 3 * 3395 = 10185 of 12288 characters, so 2103 remain, more than the
      // longest line needs. Nothing is appended when the line is long enough already, and resize
      // then trims it.
      line.append(FDump.data() + from, length > line.size() ? length - line.size() : 0);
      line.resize(length);
    }
    return line;
  }

  std::uint64_t EmitRecord(std::string& line) {
    const std::uint32_t kind = FRandom.Below(100000);
    // The shares add up to bounds: below 5 unstamped, 10 LF only, 30 NUL, 3030 Cyrillic, 7030
    // long; the remaining 92,970 are plain device lines.
    std::uint32_t edge = kUnstampedPer100k;
    if (kind < edge) return Unstamped();
    if (kind < (edge += kLfOnlyPer100k)) {
      ++FStats->LfOnly;
      return PutRecord(DeviceLine(), true, true);
    }
    if (kind < (edge += kNulPer100k)) {
      line = DeviceLine();
      // One to three draws from offset 9 on, so the running number stays whole. Two draws may hit
      // the same place, and the statistic counts records, not zeros.
      for (std::uint32_t n = 1 + FRandom.Below(3); n > 0; --n)
        line[9 + FRandom.Below(static_cast<std::uint32_t>(line.size() - 9))] = '\0';
      ++FStats->WithNul;
      return PutRecord(line, true, false);
    }
    if (kind < (edge += kCyrillicPer100k)) {
      ++FStats->Cyrillic;
      return PutRecord(CyrillicLine(), true, false);
    }
    if (kind < (edge += kLongPer100k)) {
      line = LongLine();
      if (line.size() <= kCut) return PutRecord(line, true, false);
      // The reader's cut: 1022 bytes, then the rest as a record of its own.
      const std::uint64_t n = PutRecord(line.substr(0, kCut), true, false);
      return n + PutRecord(line.substr(kCut), true, false);
    }
    return PutRecord(DeviceLine(), true, false);
  }

  std::uint64_t Unstamped() {
    static const char* const kForeign[] = {"", "--- copied from the serial console ---",
                                           "Zephyrion bootloader v2.1", "31-12-2026 garbled stamp",
                                           "\tat 0x2000fa10"};
    const char* text = kForeign[FRandom.Below(5)];
    ++FStats->Unstamped;
    return PutRecord(text, false, false);
  }

  // The returned size must match what is put out byte for byte, since Run subtracts it from what
  // is left. Unstamped records do not move the clock.
  std::uint64_t PutRecord(const std::string& line, bool stamped, bool lfOnly) {
    std::uint64_t n = line.size() + (lfOnly ? 1 : 2);
    if (stamped) {
      StepRecord();
      Put(FClock.Stamp(), 20);
      n += 20;
    }
    Put(line.data(), line.size());
    Put(lfOnly ? "\n" : "\r\n", lfOnly ? 1 : 2);
    ++FStats->Records;
    if (line.size() >= 100) ++FStats->LongLines;
    if (line.size() == kCut) ++FStats->CutLines;
    return n;
  }

  void Put(const char* bytes, std::size_t n) {
    FBuffer.append(bytes, n);
    if (FBuffer.size() >= kFlushAt) Flush();
  }
  // A short write is remembered and the buffer emptied regardless; generation runs on, and Run
  // reports the failure at its end.
  bool Flush() {
    if (!FBuffer.empty() && std::fwrite(FBuffer.data(), 1, FBuffer.size(), FOut) != FBuffer.size())
      FFailed = true;
    FBuffer.clear();
    return !FFailed;
  }

  TRandom FRandom;
  TStampClock FClock;
  std::vector<std::string> FPool;
  std::vector<std::string> FCyrillic;
  std::array<char, 3 * kDumpBytes> FDump{};
  std::uint32_t FLeftInSecond = 0;
  std::uint32_t FSeq = 0;
  std::FILE* FOut = nullptr;
  TCaptureGenStats* FStats = nullptr;
  std::string FBuffer;
  bool FFailed = false;
};

}  // namespace

// The error string is written without a check, so it must be valid; stats may be null, and a local
// one then takes the counts.
bool GenerateCapture(const std::string& path, std::uint64_t bytes, std::uint64_t seed,
                     TCaptureGenStats* stats, std::string* error) {
  const std::string part = path + ".part";
  std::FILE* out = std::fopen(part.c_str(), "wb");
  if (out == nullptr) {
    *error = part + ": " + std::strerror(errno);
    return false;
  }
  TCaptureGenStats local;
  TGenerator generator(seed);
  bool ok = generator.Run(out, bytes, stats != nullptr ? stats : &local);
  // Kept before fclose, which may change errno. fclose also writes out what stdio still holds, so
  // its failure counts as a failed write.
  const int writeErrno = errno;
  ok = (std::fclose(out) == 0) && ok;
  if (!ok) {
    *error = part + ": " + std::strerror(writeErrno != 0 ? writeErrno : errno);
    std::remove(part.c_str());
    return false;
  }
  if (std::rename(part.c_str(), path.c_str()) != 0) {
    *error = path + ": " + std::strerror(errno);
    std::remove(part.c_str());
    return false;
  }
  return true;
}

std::string CaptureFileName(std::uint64_t sizeMb, std::uint64_t seed) {
  return "capture-" + std::to_string(sizeMb) + "MB-seed" + std::to_string(seed) + ".txt";
}
