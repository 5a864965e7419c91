/*
 * Serves HTTP/2 over a TLS stream through an nghttp2 server session. Bytes read from the socket
 * are fed to mem_recv, whose static callbacks build a per-stream record with headers, cookies and
 * body, and start the handler once the request's END_STREAM arrives. The handler's result comes
 * back through OnResponse and is submitted with a data provider that nghttp2 pulls from as flow
 * control allows. DoWrite drains mem_send into batched writes, one at a time. Stream records are
 * owned by streams_ while nghttp2 holds raw pointers to them, and a running handler keeps its own
 * reference; the timer's limit depends on whether handlers are running or streams are open.
 */
#include "http/http2_session.hpp"

#include <nghttp2/nghttp2.h>

#include <array>
#include <boost/asio/write.hpp>
#include <cstring>
#include <unordered_map>
#include <vector>

namespace quarn::http {

using boost::system::error_code;

namespace {

constexpr std::size_t kReadBuffer = 32 * 1024;
// mem_send output is gathered up to this size into one write.
constexpr std::size_t kWriteBatch = 64 * 1024;
// A 1 MiB initial window per stream, announced in SETTINGS, and 16 MiB for the whole connection,
// instead of the protocol's default of 65,535 bytes.
constexpr std::int32_t kStreamWindow = 1 << 20;
constexpr std::int32_t kConnectionWindow = 1 << 24;
// After a refusal the client may send up to 256 KiB more before its stream is reset.
constexpr std::size_t kDiscardBeforeReset = 256 * 1024;

struct SessionDeleter {
  void operator()(nghttp2_session* s) const noexcept { nghttp2_session_del(s); }
};
struct CallbacksDeleter {
  void operator()(nghttp2_session_callbacks* c) const noexcept { nghttp2_session_callbacks_del(c); }
};

// HTTP/2 forbids connection-specific header fields, so these are left out of responses even when a
// handler sets them.
bool IsConnectionHeader(std::string_view name) {
  return EqualsIgnoreCase(name, "connection") || EqualsIgnoreCase(name, "keep-alive") ||
         EqualsIgnoreCase(name, "proxy-connection") ||
         EqualsIgnoreCase(name, "transfer-encoding") || EqualsIgnoreCase(name, "upgrade");
}

// HTTP/2 requires lowercase field names; only ASCII letters change.
std::string ToLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// One request and its response. nghttp2 keeps a raw pointer to it as stream user data, streams_
// owns it, and a running handler's callback holds another reference so it outlives the stream's
// close.
struct H2Stream {
  std::int32_t id = 0;
  std::shared_ptr<Request> req = std::make_shared<Request>();
  std::string method, path, authority, cookies;
  // Counted as SETTINGS_MAX_HEADER_LIST_SIZE defines it: name plus value plus 32 for each field.
  std::size_t header_bytes = 0;
  bool header_too_large = false;
  bool remote_done = false;  // the request has ended (END_STREAM seen)
  bool dispatched = false;   // the handler has been started
  bool responded = false;    // a response has been submitted
  bool closed = false;
  bool response_done = false;  // the response's last frame has been sent
  bool reset_sent = false;
  std::size_t discarded = 0;  // body bytes dropped after a refusal
  Outgoing out;
  // Body bytes already handed to nghttp2, and ReadBody's offset into the file or string.
  std::uint64_t sent = 0;
};

class Http2Session : public std::enable_shared_from_this<Http2Session> {
 public:
  Http2Session(std::shared_ptr<ServerCore> core, std::unique_ptr<TlsStream> stream,
               std::string remote_addr)
      : core_(std::move(core)),
        stream_(std::move(stream)),
        remote_addr_(std::move(remote_addr)),
        timer_(stream_->get_executor(), [this] { Close(); }) {}

  // Returns false when nghttp2 cannot set up the session. The SETTINGS and window change are only
  // queued here; DoWrite sends them, with the server preface, before the first read.
  bool Start(Clock::time_point first_deadline) {
    timer_.SetOwner(weak_from_this());
    nghttp2_session_callbacks* raw_cbs = nullptr;
    if (nghttp2_session_callbacks_new(&raw_cbs) != 0) return false;
    std::unique_ptr<nghttp2_session_callbacks, CallbacksDeleter> cbs(raw_cbs);
    nghttp2_session_callbacks_set_on_begin_headers_callback(cbs.get(), OnBeginHeaders);
    nghttp2_session_callbacks_set_on_header_callback(cbs.get(), OnHeader);
    nghttp2_session_callbacks_set_on_frame_recv_callback(cbs.get(), OnFrameRecv);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cbs.get(), OnDataChunk);
    nghttp2_session_callbacks_set_on_stream_close_callback(cbs.get(), OnStreamClose);
    nghttp2_session_callbacks_set_on_frame_send_callback(cbs.get(), OnFrameSend);
    nghttp2_session* raw = nullptr;
    if (nghttp2_session_server_new(&raw, cbs.get(), this) != 0) return false;
    session_.reset(raw);

    const auto& o = core_->options;
    std::array<nghttp2_settings_entry, 3> settings = {{
        {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, o.max_concurrent_streams},
        {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, kStreamWindow},
        {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, static_cast<std::uint32_t>(o.max_header_bytes)},
    }};
    if (nghttp2_submit_settings(session_.get(), NGHTTP2_FLAG_NONE, settings.data(),
                                settings.size()) != 0) {
      return false;
    }
    // Stream 0 is the connection as a whole; this raises its receive window to 16 MiB.
    nghttp2_session_set_local_window_size(session_.get(), NGHTTP2_FLAG_NONE, 0, kConnectionWindow);
    timer_.ExpireAt(first_deadline);
    DoWrite();
    DoRead();
    return true;
  }

 private:
  static Http2Session* Self(void* user_data) { return static_cast<Http2Session*>(user_data); }

  H2Stream* FindStream(std::int32_t id) {
    return static_cast<H2Stream*>(nghttp2_session_get_stream_user_data(session_.get(), id));
  }

  static int OnBeginHeaders(nghttp2_session* session, const nghttp2_frame* frame, void* ud) {
    // Only a request's HEADERS opens a record; a later header block of the same stream, such as
    // trailers, has another category and reuses it.
    if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) {
      return 0;
    }
    auto* self = Self(ud);
    auto st = std::make_shared<H2Stream>();
    st->id = frame->hd.stream_id;
    nghttp2_session_set_stream_user_data(session, st->id, st.get());
    self->streams_.emplace(st->id, std::move(st));
    return 0;
  }

  static int OnHeader(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name,
                      size_t namelen, const uint8_t* value, size_t valuelen, uint8_t, void* ud) {
    auto* self = Self(ud);
    H2Stream* st = self->FindStream(frame->hd.stream_id);
    // Once the handler has the request, its headers are not changed.
    if (st == nullptr || st->dispatched) return 0;
    st->header_bytes += namelen + valuelen + 32;
    // Past the limit the field is dropped but still counted; OnFrameRecv answers 431 once the
    // whole block has arrived.
    if (st->header_bytes > self->core_->options.max_header_bytes) {
      st->header_too_large = true;
      return 0;
    }
    std::string_view n(reinterpret_cast<const char*>(name), namelen);
    std::string_view v(reinterpret_cast<const char*>(value), valuelen);
    // Pseudo-headers fill the request line; others, such as :scheme, are ignored.
    if (!n.empty() && n.front() == ':') {
      if (n == ":method") {
        st->method.assign(v);
      } else if (n == ":path") {
        st->path.assign(v);
      } else if (n == ":authority") {
        st->authority.assign(v);
      }
      return 0;
    }
    // HTTP/2 lets a client split Cookie into several fields. They are joined with "; " and added
    // once in Dispatch, so "a=1" and "b=2" become "a=1; b=2".
    if (n == "cookie") {
      if (!st->cookies.empty()) st->cookies.append("; ");
      st->cookies.append(v);
      return 0;
    }
    st->req->headers.Add(n, std::string(v));
    return 0;
  }

  static int OnFrameRecv(nghttp2_session*, const nghttp2_frame* frame, void* ud) {
    auto* self = Self(ud);
    if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) return 0;
    H2Stream* st = self->FindStream(frame->hd.stream_id);
    if (st == nullptr) return 0;
    // Checked once the whole header block is in. The declared content-length is used only if it is
    // all digits; otherwise it is ignored here, and OnDataChunk still bounds the body.
    if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
      if (st->header_too_large) {
        self->Refuse(*st, 431, "431 Request Header Fields Too Large");
      } else if (auto cl = st->req->headers.Get("content-length"); !cl.empty()) {
        char* end = nullptr;
        unsigned long long n = std::strtoull(cl.c_str(), &end, 10);
        if (end != nullptr && *end == '\0' && n > self->core_->options.max_body_bytes) {
          self->Refuse(*st, 413, "413 Request Entity Too Large");
        }
      }
    }
    // END_STREAM comes on HEADERS when there is no body, or on the last DATA frame. It starts the
    // handler unless a refusal has already answered.
    if (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) {
      st->remote_done = true;
      if (!st->responded) self->Dispatch(*st);
    }
    return 0;
  }

  static int OnDataChunk(nghttp2_session*, uint8_t, int32_t stream_id, const uint8_t* data,
                         size_t len, void* ud) {
    auto* self = Self(ud);
    H2Stream* st = self->FindStream(stream_id);
    if (st == nullptr) return 0;
    // Once refused or dispatched, further body bytes are only counted toward the reset threshold.
    if (st->responded || st->dispatched) {
      st->discarded += len;
      self->MaybeStopUpload(*st);
      return 0;
    }
    // For example, with a 1 MiB limit, 1,040,000 bytes held plus a 16,384-byte chunk exceed
    // 1,048,576, so the stream is refused and the chunk dropped; later chunks are discarded.
    if (st->req->body.size() + len > self->core_->options.max_body_bytes) {
      self->Refuse(*st, 413, "413 Request Entity Too Large");
      return 0;
    }
    st->req->body.append(reinterpret_cast<const char*>(data), len);
    return 0;
  }

  static int OnFrameSend(nghttp2_session*, const nghttp2_frame* frame, void* ud) {
    auto* self = Self(ud);
    // Only the response's last frame matters; it marks the response complete, which
    // MaybeStopUpload waits for.
    if (!(frame->hd.flags & NGHTTP2_FLAG_END_STREAM)) return 0;
    H2Stream* st = self->FindStream(frame->hd.stream_id);
    if (st == nullptr) return 0;
    st->response_done = true;
    self->MaybeStopUpload(*st);
    return 0;
  }

  // After a refusal the client may still be sending its body. A little more is read and
  // dropped (a client that sees a reset before the response may lose the response); a
  // long upload is stopped with RST_STREAM(NO_ERROR).
  void MaybeStopUpload(H2Stream& st) {
    // A reset is sent at most once, only while the client is still sending, after the whole
    // response is out and at least 256 KiB have been discarded.
    if (st.remote_done || !st.response_done || st.reset_sent) return;
    if (st.discarded < kDiscardBeforeReset) return;
    st.reset_sent = true;
    nghttp2_submit_rst_stream(session_.get(), NGHTTP2_FLAG_NONE, st.id, NGHTTP2_NO_ERROR);
  }

  static int OnStreamClose(nghttp2_session*, int32_t stream_id, uint32_t, void* ud) {
    auto* self = Self(ud);
    // The record leaves streams_, but a handler still running holds it through its callback, so
    // OnResponse sees closed and submits nothing.
    auto it = self->streams_.find(stream_id);
    if (it == self->streams_.end()) return 0;
    auto& st = it->second;
    st->closed = true;
    if (st->dispatched && !st->responded) st->req->cancelled->store(true);
    self->streams_.erase(it);
    return 0;
  }

  // nghttp2 calls this for each DATA frame it builds, with length as the room in the frame. A
  // failed or empty file read returns a failure that nghttp2 handles by resetting this stream
  // rather than the connection.
  static ssize_t ReadBody(nghttp2_session*, int32_t, uint8_t* buf, size_t length,
                          uint32_t* data_flags, nghttp2_data_source* source, void*) {
    auto* st = static_cast<H2Stream*>(source->ptr);
    const Outgoing& out = st->out;
    std::uint64_t left = out.content_length - st->sent;
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, length));
    if (out.file) {
      long got = ReadFileBody(out, st->sent, reinterpret_cast<char*>(buf), n);
      if (got <= 0) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
      n = static_cast<std::size_t>(got);
    } else {
      std::memcpy(buf, out.body.data() + st->sent, n);
    }
    st->sent += n;
    // EOF makes nghttp2 put END_STREAM on this frame; for example, a 10-byte body with 16 KiB of
    // room ends in a single frame.
    if (st->sent >= out.content_length) *data_flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(n);
  }

  void Refuse(H2Stream& st, int status, std::string_view text) {
    Response w;
    Error(w, status, text);
    // Submitting sets responded, so a later END_STREAM does not dispatch and further body is
    // discarded; the record stays in streams_ until nghttp2 closes the stream.
    Submit(st, PrepareResponse(st.method, std::move(w)));
  }

  void Dispatch(H2Stream& st) {
    st.dispatched = true;
    auto& req = *st.req;
    req.method = std::move(st.method);
    if (!FillTarget(req, st.path)) {
      Refuse(st, 400, "400 Bad Request");
      return;
    }
    req.proto = "HTTP/2.0";
    req.remote_addr = remote_addr_;
    // :authority takes precedence over a Host field.
    req.host = !st.authority.empty() ? std::move(st.authority) : req.headers.Get("host");
    if (!st.cookies.empty()) req.headers.Add("cookie", std::move(st.cookies));
    // While any handler runs, UpdateTimer leaves the connection without a time limit.
    ++running_handlers_;
    // This reference keeps the record alive for OnResponse even if the stream closes and leaves
    // streams_ first.
    auto keep = streams_.at(st.id);
    RunHandler(core_, st.req, stream_->get_executor(),
               [self = shared_from_this(), keep](Outgoing&& out) {
                 self->OnResponse(*keep, std::move(out));
               });
  }

  void OnResponse(H2Stream& st, Outgoing&& out) {
    --running_handlers_;
    if (closed_) return;
    // A stream that was reset or refused meanwhile gets no response. DoWrite is needed because no
    // read may arrive to flush the new frames.
    if (!st.closed && !st.responded) Submit(st, std::move(out));
    DoWrite();
    UpdateTimer();
  }

  void Submit(H2Stream& st, Outgoing&& out) {
    st.responded = true;
    st.out = std::move(out);
    std::string status = std::to_string(st.out.status);
    // Reserved to full size so push_back never reallocates; a reallocation could move short
    // strings and leave earlier nva pointers dangling. nghttp2_submit_response copies names and
    // values, so these locals may go once it returns.
    std::vector<std::string> names;
    names.reserve(st.out.headers.fields().size());
    std::vector<nghttp2_nv> nva;
    nva.reserve(st.out.headers.fields().size() + 1);
    auto add = [&](std::string_view n, std::string_view v) {
      nva.push_back({reinterpret_cast<uint8_t*>(const_cast<char*>(n.data())),
                     reinterpret_cast<uint8_t*>(const_cast<char*>(v.data())), n.size(), v.size(),
                     NGHTTP2_NV_FLAG_NONE});
    };
    add(":status", status);
    for (const auto& [name, value] : st.out.headers.fields()) {
      if (IsConnectionHeader(name)) continue;
      names.push_back(ToLower(name));
      add(names.back(), value);
    }
    nghttp2_data_provider provider{};
    provider.source.ptr = &st;
    provider.read_callback = ReadBody;
    // Without a provider, nghttp2 ends the stream on the HEADERS frame, as for HEAD, 304 or an
    // empty body.
    bool has_body = st.out.send_body && st.out.content_length > 0;
    nghttp2_submit_response(session_.get(), st.id, nva.data(), nva.size(),
                            has_body ? &provider : nullptr);
  }

  void DoRead() {
    stream_->async_read_some(
        net::buffer(read_buf_),
        [self = shared_from_this()](error_code ec, std::size_t n) { self->OnRead(ec, n); });
  }

  void OnRead(error_code ec, std::size_t n) {
    if (closed_) return;
    if (ec) return Close();
    // mem_recv runs the callbacks above synchronously for these bytes; a negative result is a
    // protocol or library error and ends the connection.
    ssize_t rv = nghttp2_session_mem_recv(session_.get(),
                                          reinterpret_cast<const uint8_t*>(read_buf_.data()), n);
    if (rv < 0) return Close();
    // The callbacks may have queued SETTINGS acknowledgements, responses or resets; they are sent
    // before the next read.
    DoWrite();
    if (closed_) return;
    UpdateTimer();
    // When nghttp2 wants no more input, reading stops, and DoWrite's shutdown path ends the
    // connection once output is drained.
    if (nghttp2_session_want_read(session_.get())) DoRead();
  }

  void DoWrite() {
    // At most one async_write is in flight. A call during a write returns at once, and the write's
    // completion calls DoWrite again, so frames queued meanwhile still go out.
    if (writing_ || closed_) return;
    write_buf_.clear();
    for (;;) {
      const uint8_t* data = nullptr;
      ssize_t n = nghttp2_session_mem_send(session_.get(), &data);
      if (n < 0) return Close();
      if (n == 0) break;
      write_buf_.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
      // The check follows the append, so a batch can exceed 64 KiB by its last piece.
      if (write_buf_.size() >= kWriteBatch) break;
    }
    if (write_buf_.empty()) {
      // With nothing to send and nothing more to read the exchange is over, so TLS is closed
      // gracefully.
      if (!nghttp2_session_want_read(session_.get()) &&
          !nghttp2_session_want_write(session_.get())) {
        Shutdown();
      }
      return;
    }
    writing_ = true;
    net::async_write(*stream_, net::buffer(write_buf_),
                     [self = shared_from_this()](error_code ec, std::size_t) {
                       self->writing_ = false;
                       if (ec) return self->Close();
                       self->DoWrite();
                       if (!self->closed_) self->UpdateTimer();
                     });
  }

  void UpdateTimer() {
    // Running handlers: no limit. Open streams still waiting for request frames: read_timeout.
    // Otherwise: idle_timeout.
    if (running_handlers_ > 0) {
      timer_.Clear();
    } else if (!streams_.empty()) {
      timer_.ExpireAfter(core_->options.read_timeout);
    } else {
      timer_.ExpireAfter(core_->options.idle_timeout);
    }
  }

  void Shutdown() {
    if (closed_ || shutting_down_) return;
    shutting_down_ = true;
    // The TLS close gets at most five seconds, or the handshake limit if shorter, and the socket
    // is closed whatever the result.
    timer_.ExpireAfter(std::min<std::chrono::nanoseconds>(core_->options.handshake_timeout,
                                                          std::chrono::seconds(5)));
    stream_->async_shutdown([self = shared_from_this()](error_code) { self->Close(); });
  }

  void Close() {
    // Idempotent. It cancels every handler whose stream has no response yet and shuts the socket
    // so pending operations complete with errors.
    if (closed_) return;
    closed_ = true;
    timer_.Stop();
    for (auto& [id, st] : streams_) {
      if (st->dispatched && !st->responded) st->req->cancelled->store(true);
    }
    error_code ignored;
    stream_->lowest_layer().shutdown(Tcp::socket::shutdown_both, ignored);
    stream_->lowest_layer().close(ignored);
  }

  std::shared_ptr<ServerCore> core_;
  std::unique_ptr<TlsStream> stream_;
  std::string remote_addr_;
  ConnectionTimer timer_;
  std::unordered_map<std::int32_t, std::shared_ptr<H2Stream>> streams_;
  std::array<char, kReadBuffer> read_buf_;
  std::string write_buf_;
  int running_handlers_ = 0;
  bool writing_ = false;
  bool shutting_down_ = false;
  bool closed_ = false;
  // Last member: deleted first, while the streams its callbacks touch still exist.
  std::unique_ptr<nghttp2_session, SessionDeleter> session_;
};

}  // namespace

void StartHttp2Session(std::shared_ptr<ServerCore> core, std::unique_ptr<TlsStream> stream,
                       std::string remote_addr, Clock::time_point first_deadline) {
  // If Start fails before any read or write is pending, nothing holds the session, and it is
  // destroyed on return together with the stream; otherwise pending operations keep it alive.
  auto session =
      std::make_shared<Http2Session>(std::move(core), std::move(stream), std::move(remote_addr));
  session->Start(first_deadline);
}

}  // namespace quarn::http
