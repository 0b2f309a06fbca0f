/*
 * Turns a ScanFailure into text in two layers: failure_cause states the failure as the scanner
 * side sees it, which ScanError carries as its what(), and failure_text builds the user's sentence
 * on top of it by prefixing an opening failure and appending how many pages were kept.
 */
#include "scanner/device/scan_failure.h"

#include "scanner/base/i18n.h"

namespace scanner {

namespace {

using Kind = ScanFailure::Kind;

// ngettext picks the plural form from the count, so 1 gives "1 page kept" and 3 gives "3 pages
// kept".
std::string kept_documents(int pages) {
  return format_message(ngettext("%d page kept", "%d pages kept", static_cast<unsigned long>(pages)), pages);
}

}  // namespace

std::string failure_cause(const ScanFailure& failure) {
  switch (failure.kind) {
    case Kind::CouldNotOpen:
      return format_message(_("Could not open scanner %1$s: %2$s"), failure.device.c_str(), failure.detail.c_str());
    case Kind::FeederEmpty:
      return _("The document feeder is empty");
    case Kind::Cancelled:
      return _("Scan cancelled");
    case Kind::Disconnected:
      return format_message(_("Scanner disconnected at sheet %d"), failure.sheet);
    case Kind::Failed:
    case Kind::NoDocument:
    case Kind::Jammed:
    case Kind::OutOfMemory:
      break;
  }
  // Shared by the four kinds above: no detail gives a bare sentence, and a sheet above 0 is named,
  // so sheet 2 with detail "busy" reads "Scan failed at sheet 2: busy".
  if (failure.detail.empty()) return _("Scan failed");
  if (failure.sheet > 0)
    return format_message(_("Scan failed at sheet %1$d: %2$s"), failure.sheet, failure.detail.c_str());
  return format_message(_("Scan failed: %1$s"), failure.detail.c_str());
}

std::string failure_text(const ScanFailure& failure) {
  std::string text = failure_cause(failure);
  // Opening comes before scanning: the toast still says the scan failed.
  if (failure.kind == Kind::CouldNotOpen) text = format_message(_("Scan failed: %1$s"), text.c_str());
  if (failure.kept > 0) text += " (" + kept_documents(failure.kept) + ")";
  return text;
}

}  // namespace scanner
