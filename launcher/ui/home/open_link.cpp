// Web links of the interface, handed to xdg-open.
#include "launcher/ui/home/open_link.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

bool ui_link_allowed(const char *url) {
  if (!url) return false;
  const bool scheme = std::strncmp(url, "https://", 8) == 0 || std::strncmp(url, "http://", 7) == 0;
  if (!scheme) return false;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(url); *p; ++p)
    if (*p <= 0x20 || *p == 0x7F) return false;
  return true;
}

bool ui_open_url(const char *url) {
  if (!ui_link_allowed(url)) return false;
  // The browser outlives the launcher: a short-lived middle child starts it, so nothing is left
  // unreaped here.
  const pid_t mid = fork();
  if (mid < 0) return false;
  if (mid == 0) {
    if (fork() == 0) {
      char *const argv[] = {const_cast<char *>("xdg-open"), const_cast<char *>(url), nullptr};
      execvp(argv[0], argv);
    }
    _exit(0);
  }
  int status = 0;
  while (waitpid(mid, &status, 0) < 0 && errno == EINTR) {
  }
  return true;
}
