// The lines a measured program wrote, read back: how many, and whether each is a whole
// record of its kind with the device's sequence numbers following on, none missing or
// doubled.
#pragma once

#include <cstdint>
#include <string>

enum class TRecordForm {
  Capture,  // "DD-MM-YYYY HH:NN:SS " + line + CR LF, as the capture file holds them
  Raw,      // the bare line + LF (zephyrion-capture --raw)
  Tio,      // "[hh:mm:ss.sss] " + line + CR LF (tio --timestamp --log)
};

// Whole lines (LF-ended) in the file.
std::int64_t CountLines(const std::string& path);

struct TRecordCheck {
  std::int64_t Records = 0;    // lines looked at
  std::int64_t Malformed = 0;  // not a whole record of the form
  std::int64_t Lost = 0;       // sequence numbers not found in a whole record
  std::int64_t Doubled = 0;    // a number again, or one going back
  std::int64_t FirstSeq = -1;
  std::int64_t LastSeq = -1;
  std::string FirstBad;  // the first malformed line, for the report

  bool Clean() const { return Records > 0 && Malformed == 0 && Lost == 0 && Doubled == 0; }
  // "ok 11520 records, seq 17..11536", or what was wrong.
  std::string Text() const;
};

// Checks lines [from, to) of the file (counted from 0) as records of the device's stream
// of 40-byte lines (CR LF included).
TRecordCheck CheckRecords(const std::string& path, TRecordForm form, std::int64_t from,
                          std::int64_t to);
