// The page's routing: a fixed table of paths, each answered from the
// program's own bytes or from one snapshot of the printer. Nothing here
// opens a file by a name from the request.
#include "page/web_page.h"

#include "console/console.h"
#include "page/page_assets.h"
#include "page/status_json.h"
#include "print/print_control.h"
#include "print/status_report.h"

namespace {

// Only the page's own script and style, no inline code, no other origin.
constexpr const char* content_security_policy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
    "connect-src 'self'; base-uri 'none'; frame-ancestors 'none'; form-action 'none'";

web_reply Reply(int status, std::string content_type, std::string body) {
  web_reply reply;
  reply.status = status;
  reply.content_type = std::move(content_type);
  reply.body = std::move(body);
  reply.headers = {{"Content-Security-Policy", content_security_policy},
                   {"X-Content-Type-Options", "nosniff"},
                   {"Referrer-Policy", "no-referrer"},
                   {"Cache-Control", "no-store"}};
  return reply;
}

web_reply Status_Reply(web_page& page) {
  status_snapshot snapshot;
  status_fault fault;
  if (!Take_Status_Snapshot(page.context, snapshot, fault))
    return Reply(503, "text/plain; charset=utf-8", Fault_Lines(fault));
  const print_log_view log = View_Print_Log_Tail(page.context.printer.log_tail);
  return Reply(200, "application/json", Status_Json(page.folder, snapshot, log) + "\n");
}

}  // namespace

std::string Last_Path_Component(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || path.size() == 1) return std::string(path);
  return std::string(path.substr(slash + 1));
}

web_reply Answer_Web_Request(web_page& page, std::string_view method, std::string_view target) {
  const std::string_view path = target.substr(0, target.find('?'));
  enum class what { html, script, style, icon, status, none };
  what asked = what::none;
  if (path == "/") asked = what::html;
  if (path == "/page.js") asked = what::script;
  if (path == "/page.css") asked = what::style;
  if (path == "/favicon.svg") asked = what::icon;
  if (path == "/status.json") asked = what::status;
  if (asked == what::none) return Reply(404, "text/plain; charset=utf-8", "Not found\n");
  // HEAD is answered as GET: the listener sends the head alone.
  if (method != "GET" && method != "HEAD") {
    web_reply reply = Reply(405, "text/plain; charset=utf-8", "Only GET and HEAD are answered\n");
    reply.headers.emplace_back("Allow", "GET, HEAD");
    return reply;
  }
  switch (asked) {
    case what::html: return Reply(200, "text/html; charset=utf-8", std::string(page_html));
    case what::script:
      return Reply(200, "text/javascript; charset=utf-8", std::string(page_script));
    case what::style: return Reply(200, "text/css; charset=utf-8", std::string(page_style));
    case what::icon: return Reply(200, "image/svg+xml", std::string(page_icon));
    case what::status:
    case what::none: break;
  }
  return Status_Reply(page);
}
