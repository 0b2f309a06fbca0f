// How a scan can fail, as a value with a kind, and the one place that turns
// it into the sentence the user reads.
#pragma once

#include <stdexcept>
#include <string>

namespace scanner {

struct ScanFailure {
  enum class Kind {
    Failed,        // the scanner or the program failed; `detail` says how (may be empty)
    CouldNotOpen,  // the device did not open; `device` and `detail`
    NoDocument,    // a flatbed said it holds no document
    Jammed,        // the feeder jammed
    OutOfMemory,   // no memory for the page; `detail` says how much was asked
    FeederEmpty,   // a feeder held no paper at the first sheet
    Disconnected,  // the scanner went away after `kept` pages, at `sheet`
    Cancelled,
  };
  Kind kind = Kind::Failed;
  // The cause in the scanner's or the system's words ("Fake: device busy").
  std::string detail;
  // The sheet of a feeder batch that failed after earlier pages arrived
  // (1-based), or 0 when nothing had arrived.
  int sheet = 0;
  std::string device;  // the SANE name, for CouldNotOpen
  // Pages that arrived before the failure and stay in the batch.
  int kept = 0;
};

// The failure as the scanner side states it ("Could not open scanner …",
// "Scan failed at sheet 2: …"): ScanError::what().
std::string failure_cause(const ScanFailure& failure);
// The sentence the user reads for a failed scan ("Scan failed: …", "The
// document feeder is empty", "… (2 documents kept)").
std::string failure_text(const ScanFailure& failure);

class ScanError : public std::runtime_error {
 public:
  explicit ScanError(ScanFailure failure)
      : std::runtime_error(failure_cause(failure)), failure_(std::move(failure)) {}
  const ScanFailure& failure() const { return failure_; }
  ScanFailure::Kind kind() const { return failure_.kind; }
  int sheet() const { return failure_.sheet; }

 private:
  ScanFailure failure_;
};

// A feeder that holds no paper when the first sheet is asked for. It is no
// fault of the scanner and gets no retry.
class FeederEmpty : public ScanError {
 public:
  FeederEmpty() : ScanError(ScanFailure{ScanFailure::Kind::FeederEmpty}) {}
};

// The scan was cancelled; pages delivered before stay delivered.
class ScanCancelled : public std::runtime_error {
 public:
  ScanCancelled() : std::runtime_error("Scan cancelled") {}
};

}  // namespace scanner
