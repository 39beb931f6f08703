#include "bulletins/bulletin_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "console/console.h"
#include "files/file_error.h"

namespace zp {
namespace {

// Emptied only once it is known to be a regular file, so that a device at the
// path is never truncated; then writes may block again, as on any file.
bool empty_regular_file(int descriptor) {
  struct stat status;
  if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) ||
      ftruncate(descriptor, 0) != 0) {
    return false;
  }
  const int flags = fcntl(descriptor, F_GETFL);
  return flags >= 0 && fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

}  // namespace

std::FILE* open_bulletin(const char* path) {
  // Without O_NONBLOCK, opening a FIFO would wait for a reader for ever.
  const int descriptor = open(path, O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (descriptor < 0) {
    return nullptr;
  }
  std::FILE* file = empty_regular_file(descriptor) ? fdopen(descriptor, "wb") : nullptr;
  if (file == nullptr) {
    (void)close(descriptor);
  }
  return file;
}

void put_text(bulletin_file& out, const char* text, std::size_t length) {
  char translated[1024];
  std::size_t used = 0;
  for (std::size_t i = 0; i < length && out.error == 0; ++i) {
    if (used + 2 > sizeof translated) {
      if (std::fwrite(translated, 1, used, out.file) != used) {
        out.error = errno;
      }
      used = 0;
    }
    if (text[i] == '\n') {
      translated[used++] = '\r';
    }
    translated[used++] = text[i];
  }
  if (out.error == 0 && used > 0 && std::fwrite(translated, 1, used, out.file) != used) {
    out.error = errno;
  }
}

void put_text(bulletin_file& out, const char* text) {
  put_text(out, text, std::strlen(text));
}

void put_repeated(bulletin_file& out, unsigned char byte, int count) {
  char run[128];
  std::memset(run, byte, sizeof run);
  for (; count > 0; count -= static_cast<int>(sizeof run)) {
    put_text(out, run, count < static_cast<int>(sizeof run) ? count : sizeof run);
  }
}

void put_format(bulletin_file& out, const char* format, ...) {
  char line[512];
  va_list arguments;
  va_start(arguments, format);
  const int length = std::vsnprintf(line, sizeof line, format, arguments);
  va_end(arguments);
  if (length < 0) {
    out.error = EINVAL;
    return;
  }
  put_text(out, line, static_cast<std::size_t>(length) < sizeof line ? length : sizeof line - 1);
}

bool close_bulletin(bulletin_file& out) {
  if (std::fflush(out.file) != 0 && out.error == 0) {
    out.error = errno;
  }
  if (std::ferror(out.file) != 0 && out.error == 0) {
    out.error = EIO;
  }
  if (std::fclose(out.file) != 0 && out.error == 0) {
    out.error = errno;
  }
  out.file = nullptr;
  return out.error == 0;
}

void report_bulletin_error(const bulletin_file& out) {
  file_error error;
  fail(error, "writing", out.path, out.error);
  mark_control_bytes(error.file);
  char message[file_name_bytes + 128];
  describe_file_error(error, message, sizeof message);
  output_text(message);
}

}  // namespace zp
