// The URL serializer, the components as the URL API shows them, and the origin.
#include "url.h"

namespace url {

namespace {

std::string_view serialize_path(const Url& url) {
  return url.has_opaque_path ? url.opaque_path : url.path;
}

}  // namespace

void serialize_up_to_path(std::string& out, const Url& url) {
  out += url.scheme;
  out += ':';
  if (url.host) {
    out += "//";
    if (!url.username.empty() || !url.password.empty()) {
      out += url.username;
      if (!url.password.empty()) {
        out += ':';
        out += url.password;
      }
      out += '@';
    }
    out += *url.host;
    if (url.port) {
      out += ':';
      out += std::to_string(*url.port);
    }
  }
  // Without a host, a path that starts with an empty segment would read back as a host: "/." keeps it a path.
  if (!url.host && !url.has_opaque_path && url.path.starts_with("//")) out += "/.";
  out += serialize_path(url);
}

std::string serialize(const Url& url, bool exclude_fragment) {
  std::string out;
  const auto size = [](const std::optional<std::string>& s) { return s ? s->size() : 0; };
  out.reserve(url.scheme.size() + url.username.size() + url.password.size() + size(url.host) +
              serialize_path(url).size() + size(url.query) + size(url.fragment) + 16);
  serialize_up_to_path(out, url);
  if (url.query) {
    out += '?';
    out += *url.query;
  }
  if (!exclude_fragment && url.fragment) {
    out += '#';
    out += *url.fragment;
  }
  return out;
}

std::string protocol(const Url& url) {
  return url.scheme + ":";
}

std::string host(const Url& url) {
  std::string out = url.host.value_or("");
  if (url.port) {
    out += ':';
    out += std::to_string(*url.port);
  }
  return out;
}

std::string hostname(const Url& url) {
  return url.host.value_or("");
}

std::string port(const Url& url) {
  return url.port ? std::to_string(*url.port) : "";
}

std::string pathname(const Url& url) {
  return std::string(serialize_path(url));
}

std::string search(const Url& url) {
  return url.query && !url.query->empty() ? "?" + *url.query : "";
}

std::string hash(const Url& url) {
  return url.fragment && !url.fragment->empty() ? "#" + *url.fragment : "";
}

std::string origin(const Url& url) {
  if (url.scheme == "blob") {
    // The origin of the URL in the path, for http and https only.
    auto inner = parse(std::string(serialize_path(url)));
    if (inner && (inner->scheme == "http" || inner->scheme == "https")) return origin(*inner);
    return "null";
  }
  if (url.scheme == "http" || url.scheme == "https" || url.scheme == "ws" || url.scheme == "wss" || url.scheme == "ftp")
    return url.scheme + "://" + host(url);
  return "null";
}

}  // namespace url
