/*
 * Picks a fixed text for the number by a switch and does not read errno itself, so the caller has
 * to save the number before a later call can overwrite it.
 */
#include "util/errno_text.h"

#include <cerrno>
#include <system_error>

namespace util {

std::string ErrnoText(int err) {
  switch (err) {
    case ECONNREFUSED: return "соединение отвергнуто";
    case ECONNRESET: return "соединение сброшено";
    case ECONNABORTED: return "соединение прервано";
    case ETIMEDOUT: return "время ожидания истекло";
    case EHOSTUNREACH: return "узел недоступен";
    case ENETUNREACH: return "сеть недоступна";
    case EPIPE: return "соединение закрыто";
    case EADDRINUSE: return "адрес уже используется";
    case EADDRNOTAVAIL: return "адрес недоступен на этом узле";
    case EACCES: return "доступ запрещён";
    default: return std::system_category().message(err);
  }
}

}  // namespace util
