// ProxySettings: the proxy that every request of the update service client goes through.
#pragma once

#include <cstdint>
#include <string>

struct ProxySettings {
  std::int32_t type = -1;  // -1 none, 0 HTTP, 1 SOCKS5, 2 SOCKS4A, 3 SOCKS4
  std::string host;
  std::string port;
  std::string user;
  std::string password;  // kept in memory only; never logged
};
