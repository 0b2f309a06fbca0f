/*
 * Turns a caught exception into an ExportError by rethrowing it and letting the first matching
 * catch clause pick the kind. The order matters: PageUnreadable, ArchiveUnavailable and
 * std::system_error all derive from std::exception, so they must be caught before that clause. The
 * catch-all means no exception escapes.
 */
#include "scanner/export/export_error.h"

#include <cerrno>
#include <new>
#include <system_error>

namespace scanner {

ExportError export_error_of(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const PageUnreadable& e) {
    return {ExportError::Kind::UnreadablePage, e.page};
  } catch (const ArchiveUnavailable& e) {
    return {e.need == ArchiveUnavailable::Need::Profile ? ExportError::Kind::ArchiveProfile
                                                        : ExportError::Kind::ArchiveFont,
            e.path};
  } catch (const std::system_error& e) {
    // Only the system and generic categories carry errno values. A code from any other category
    // counts as 0 and ends up as Other.
    const int code = e.code().category() == std::system_category() || e.code().category() == std::generic_category()
                         ? e.code().value()
                         : 0;
    ExportError::Kind kind = ExportError::Kind::Other;
    if (code == ENOSPC || code == EDQUOT) kind = ExportError::Kind::DiskFull;
    if (code == EACCES || code == EPERM || code == EROFS) kind = ExportError::Kind::NotWritable;
    return {kind, e.code().message()};
  } catch (const std::bad_alloc&) {
    return {ExportError::Kind::OutOfMemory, {}};
  } catch (const std::exception& e) {
    return {ExportError::Kind::Other, e.what()};
  } catch (...) {
    return {ExportError::Kind::Other, {}};
  }
}

}  // namespace scanner
