/*
 * Serves HTTP/1.1 over a TLS stream, one request at a time. Beast parses each request's header and
 * body from a buffer that outlives the request, so pipelined bytes carry over. The message is
 * turned into a Request and handed to RunHandler. While the handler runs, a look-ahead read
 * watches for the peer leaving. The response head is built by hand and written with its body,
 * either in one write or, for files, in chunks. A single ConnectionTimer covers the first request,
 * each header, the body, idle waits and writes, and each asynchronous step keeps the session alive
 * through a captured shared_ptr.
 */
#include "http/http1_session.hpp"

#include <array>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <optional>

namespace quarn::http {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using boost::system::error_code;

namespace {

// Bytes reserved for each socket read.
constexpr std::size_t kReadChunk = 16 * 1024;
// File bytes per write, so head_ never holds more than one head plus one chunk.
constexpr std::size_t kFileChunk = 64 * 1024;
// Bodies up to this size go out in the same write as the header.
constexpr std::size_t kCoalesceBytes = 64 * 1024;

// Names and values go raw into the head, so a CR or LF inside one would end the line early and
// start another header; each becomes a space instead.
void AppendSanitized(std::string& out, std::string_view text) {
  for (char c : text) out.push_back((c == '\r' || c == '\n') ? ' ' : c);
}

class Http1Session : public std::enable_shared_from_this<Http1Session> {
 public:
  // The timer callback captures a raw this; its weak owner is given only in Start, because
  // weak_from_this is empty during construction.
  Http1Session(std::shared_ptr<ServerCore> core, std::unique_ptr<TlsStream> stream,
               std::string remote_addr)
      : core_(std::move(core)),
        stream_(std::move(stream)),
        remote_addr_(std::move(remote_addr)),
        timer_(stream_->get_executor(), [this] { OnTimeout(); }) {}

  // Until the first header arrives, first_deadline stays in force, because ReadRequest and
  // ReadHeader leave the timer alone while first_ is set.
  void Start(Clock::time_point first_deadline) {
    timer_.SetOwner(weak_from_this());
    timer_.ExpireAt(first_deadline);
    ReadRequest();
  }

 private:
  const ServerOptions& opts() const { return core_->options; }

  void OnTimeout() {
    // The timer's callback holds no reference; keep the session alive while closing.
    Close();
  }

  void ReadRequest() {
    if (closed_) return;
    // Leftover bytes from a pipelined request are parsed at once. Only an empty buffer waits for
    // the client, under the idle limit between requests.
    if (buffer_.size() == 0) {
      if (!first_) timer_.ExpireAfter(opts().idle_timeout);
      stream_->async_read_some(buffer_.prepare(kReadChunk),
                               [self = shared_from_this()](error_code ec, std::size_t n) {
                                 if (ec) return self->Close();
                                 self->buffer_.commit(n);
                                 self->ReadHeader();
                               });
      return;
    }
    ReadHeader();
  }

  void ReadHeader() {
    if (closed_) return;
    if (!first_) timer_.ExpireAfter(opts().read_timeout);
    // A fresh parser for each request. Its limits make it fail with header_limit or body_limit,
    // which RefuseOnError maps to 431 and 413.
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(opts().max_header_bytes));
    parser_->body_limit(opts().max_body_bytes);
    bhttp::async_read_header(
        *stream_, buffer_, *parser_,
        [self = shared_from_this()](error_code ec, std::size_t) { self->OnHeader(ec); });
  }

  // Answers a request the server refuses and then closes the connection.
  bool RefuseOnError(error_code ec) {
    // Errors of Beast's HTTP category other than a clean or cut-off end mean a malformed request
    // and get 400. Socket and TLS errors, and a peer that simply left, close without an answer.
    if (ec == bhttp::error::header_limit) {
      Refuse(431, "431 Request Header Fields Too Large");
    } else if (ec == bhttp::error::body_limit) {
      Refuse(413, "413 Request Entity Too Large");
    } else if (ec.category() == bhttp::make_error_code(bhttp::error::end_of_stream).category() &&
               ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message) {
      Refuse(400, "400 Bad Request");
    } else {
      Close();
    }
    return true;
  }

  void OnHeader(error_code ec) {
    if (closed_) return;
    if (ec) {
      RefuseOnError(ec);
      return;
    }
    // From the first complete header on, the first request's body is bounded by read_timeout
    // instead of the handshake's deadline.
    if (first_) {
      first_ = false;
      timer_.ExpireAfter(opts().read_timeout);
    }
    auto& msg = parser_->get();
    // A declared length over the limit is refused before any body byte is read.
    if (parser_->content_length() && *parser_->content_length() > opts().max_body_bytes) {
      Refuse(413, "413 Request Entity Too Large");
      return;
    }
    // 100 Continue is sent only when a body is still to come; a header that already completes the
    // message goes straight on.
    if (auto expect = msg[bhttp::field::expect];
        !expect.empty() && EqualsIgnoreCase(expect, "100-continue") && !parser_->is_done()) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      net::async_write(*stream_, net::buffer(kContinue.data(), kContinue.size()),
                       [self = shared_from_this()](error_code ec, std::size_t) {
                         if (ec) return self->Close();
                         self->ReadBody();
                       });
      return;
    }
    ReadBody();
  }

  void ReadBody() {
    bhttp::async_read(
        *stream_, buffer_, *parser_,
        [self = shared_from_this()](error_code ec, std::size_t) { self->OnBody(ec); });
  }

  void OnBody(error_code ec) {
    if (closed_) return;
    if (ec) {
      RefuseOnError(ec);
      return;
    }
    // The handler runs without a time limit; the timer is armed again when the response is
    // written.
    timer_.Clear();
    auto msg = parser_->release();
    parser_.reset();
    // Taken from the message's version and Connection header; WriteResponse writes Connection:
    // close from it.
    keep_alive_ = msg.keep_alive();

    auto req = std::make_shared<Request>();
    req->method.assign(msg.method_string());
    if (!FillTarget(*req, msg.target())) {
      keep_alive_ = false;
      Refuse(400, "400 Bad Request");
      return;
    }
    // Any version other than 1.0 is reported as HTTP/1.1.
    req->proto = msg.version() == 10 ? "HTTP/1.0" : "HTTP/1.1";
    req->remote_addr = remote_addr_;
    for (const auto& f : msg) {
      // Host moves to Request::host, as :authority does on HTTP/2.
      if (f.name() == bhttp::field::host) continue;
      req->headers.Add(std::string_view(f.name_string()), std::string(f.value()));
    }
    req->host.assign(msg[bhttp::field::host]);
    req->body = std::move(msg.body());
    // Keeping the request's cancel flag lets Close and a failed monitor read tell the handler that
    // the peer went away.
    cancelled_ = req->cancelled;
    handler_running_ = true;

    RunHandler(core_, std::move(req), stream_->get_executor(),
               [self = shared_from_this()](Outgoing&& out) { self->OnResponse(std::move(out)); });
    Monitor();
  }

  // While the handler runs, read ahead so that a closed connection is noticed (and the
  // handler told); bytes that arrive are the next pipelined request. Once such bytes are
  // buffered no more is read, so the next request's parsing never waits behind this read.
  void Monitor() {
    // Nothing is read while bytes are buffered, and only one monitor read is outstanding at a
    // time.
    if (monitoring_ || closed_ || buffer_.size() > 0) return;
    monitoring_ = true;
    stream_->async_read_some(
        buffer_.prepare(kReadChunk),
        [self = shared_from_this()](error_code ec, std::size_t n) { self->OnMonitor(ec, n); });
  }

  void OnMonitor(error_code ec, std::size_t n) {
    monitoring_ = false;
    if (ec) {
      // A running handler or a write in progress finishes first; OnResponse or OnWritten then sees
      // peer_gone_ and closes.
      peer_gone_ = true;
      if (cancelled_) cancelled_->store(true);
      if (!handler_running_ && !writing_) Close();
      return;
    }
    buffer_.commit(n);
    if (closed_) return;
    // With bytes now buffered, Monitor returns at once, so the next request waits unparsed until
    // the response is out. waiting_next_ means that response is already written and the connection
    // is kept alive, so these bytes start the next request.
    if (handler_running_) {
      Monitor();
    } else if (waiting_next_) {
      waiting_next_ = false;
      ReadRequest();
    }
  }

  void OnResponse(Outgoing&& out) {
    handler_running_ = false;
    cancelled_.reset();
    if (closed_) return;
    if (peer_gone_) return Close();
    out_ = std::move(out);
    WriteResponse();
  }

  void Refuse(int status, std::string_view text) {
    // A refused request may leave an unread or unparsable body behind, so the connection is closed
    // after the answer.
    keep_alive_ = false;
    Response w;
    Error(w, status, text);
    out_ = PrepareResponse("GET", std::move(w));
    timer_.ExpireAfter(opts().read_timeout);
    WriteResponse();
  }

  void WriteResponse() {
    head_.clear();
    head_.append("HTTP/1.1 ");
    head_.append(std::to_string(out_.status));
    head_.push_back(' ');
    auto reason = StatusText(out_.status);
    // Unknown codes still get a reason phrase; for example, 599 gives "HTTP/1.1 599 status code
    // 599".
    if (reason.empty()) {
      head_.append("status code ").append(std::to_string(out_.status));
    } else {
      head_.append(reason);
    }
    head_.append("\r\n");
    for (const auto& [name, value] : out_.headers.fields()) {
      // The session alone decides whether the connection stays open, and the body is always
      // written raw, never chunked.
      if (EqualsIgnoreCase(name, "Connection") || EqualsIgnoreCase(name, "Transfer-Encoding")) {
        continue;
      }
      AppendSanitized(head_, name);
      head_.append(": ");
      AppendSanitized(head_, value);
      head_.append("\r\n");
    }
    if (!keep_alive_) head_.append("Connection: close\r\n");
    head_.append("\r\n");

    writing_ = true;
    // Four paths: the head alone when there is no body to send; a file's first chunk in the same
    // buffer as the head; a body of at most 64 KiB appended to the head for one write; a larger
    // body as a gather write of head and body, without copying.
    if (!out_.send_body || out_.content_length == 0) {
      Write(net::buffer(head_), false);
    } else if (out_.file) {
      file_sent_ = 0;
      WriteFileChunk(true);
    } else if (out_.body.size() <= kCoalesceBytes) {
      head_.append(out_.body);
      Write(net::buffer(head_), false);
    } else {
      std::array<net::const_buffer, 2> bufs = {net::buffer(head_), net::buffer(out_.body)};
      timer_.ExpireAfter(opts().idle_timeout);
      net::async_write(*stream_, bufs, [self = shared_from_this()](error_code ec, std::size_t) {
        self->OnWritten(ec, false);
      });
    }
  }

  void Write(net::const_buffer buf, bool more_file) {
    // A client that stops reading is dropped after the idle limit.
    timer_.ExpireAfter(opts().idle_timeout);
    net::async_write(*stream_, buf,
                     [self = shared_from_this(), more_file](error_code ec, std::size_t) {
                       self->OnWritten(ec, more_file);
                     });
  }

  void WriteFileChunk(bool with_head) {
    // With the head, the chunk goes after it in head_; later chunks reuse head_ from the start.
    // For example, a 150 KiB file goes out as head plus 64 KiB, then 64 KiB, then 22 KiB, with
    // more_file false only for the last.
    std::size_t start = with_head ? head_.size() : 0;
    if (!with_head) head_.clear();
    std::uint64_t left = out_.content_length - file_sent_;
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kFileChunk));
    head_.resize(start + want);
    long got = ReadFileBody(out_, file_sent_, head_.data() + start, want);
    if (got <= 0) {
      // The file shrank or failed: the length already promised cannot be kept.
      return Close();
    }
    head_.resize(start + static_cast<std::size_t>(got));
    file_sent_ += static_cast<std::uint64_t>(got);
    Write(net::buffer(head_), file_sent_ < out_.content_length);
  }

  void OnWritten(error_code ec, bool more_file) {
    if (ec || closed_) return Close();
    if (more_file) return WriteFileChunk(false);
    writing_ = false;
    out_ = Outgoing();
    // A buffer grown past 128 KiB is released so an idle connection does not keep it.
    if (head_.capacity() > 2 * kFileChunk) std::string().swap(head_);
    if (peer_gone_) return Close();
    if (!keep_alive_) {
      // A TLS shutdown must not overlap the read still waiting for the peer.
      return monitoring_ ? Close() : Shutdown();
    }
    // The pending monitor read will deliver the next request, and OnMonitor calls ReadRequest when
    // it completes; until then the idle limit set here applies.
    if (monitoring_) {
      waiting_next_ = true;
      timer_.ExpireAfter(opts().idle_timeout);
      return;
    }
    ReadRequest();
  }

  void Shutdown() {
    if (closed_ || shutting_down_) return;
    shutting_down_ = true;
    // The TLS close gets at most five seconds, or the handshake limit if shorter; its callback
    // closes the socket whatever the result.
    timer_.ExpireAfter(
        std::min<std::chrono::nanoseconds>(opts().handshake_timeout, std::chrono::seconds(5)));
    stream_->async_shutdown([self = shared_from_this()](error_code) { self->Close(); });
  }

  void Close() {
    // Idempotent. Shutting down the socket makes pending reads and writes complete with errors,
    // and their callbacks then stop at closed_ or call Close again.
    if (closed_) return;
    closed_ = true;
    if (cancelled_) cancelled_->store(true);
    timer_.Stop();
    error_code ignored;
    stream_->lowest_layer().shutdown(Tcp::socket::shutdown_both, ignored);
    stream_->lowest_layer().close(ignored);
  }

  std::shared_ptr<ServerCore> core_;
  std::unique_ptr<TlsStream> stream_;
  std::string remote_addr_;
  ConnectionTimer timer_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  Outgoing out_;
  std::string head_;
  std::uint64_t file_sent_ = 0;
  CancelFlag cancelled_;
  bool first_ = true;
  bool keep_alive_ = true;
  // handler_running_ spans RunHandler to OnResponse, monitoring_ a pending look-ahead read,
  // writing_ the first write to the last OnWritten, and waiting_next_ a finished response waiting
  // on that read.
  bool handler_running_ = false;
  bool monitoring_ = false;
  bool waiting_next_ = false;
  bool writing_ = false;
  bool peer_gone_ = false;
  bool shutting_down_ = false;
  bool closed_ = false;
};

}  // namespace

// No reference is kept here; the pending read started by Start holds the session, and each later
// step passes it on.
void StartHttp1Session(std::shared_ptr<ServerCore> core, std::unique_ptr<TlsStream> stream,
                       std::string remote_addr, Clock::time_point first_deadline) {
  auto session =
      std::make_shared<Http1Session>(std::move(core), std::move(stream), std::move(remote_addr));
  session->Start(first_deadline);
}

}  // namespace quarn::http
