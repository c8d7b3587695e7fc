// A read buffer between a socket and the TLS engine. Asio's engine asks
// its transport for at most one TLS record (17 KiB) at a time, so a large
// download costs a receive call and a reactor round per record; this layer
// receives up to its capacity in one call and serves the engine's reads
// from what it holds (one more copy, of bytes still in cache, is cheaper
// than the system calls). Writes pass straight through. Internal to
// src/net.
//
// What it holds is part of the connection: a kept connection is only clean
// while nothing is buffered (`Buffered`), since a server that sent bytes
// nobody asked for cannot be trusted with the next request.
#pragma once

#include <algorithm>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>

namespace nubrix::net {

template <class Next>
class ReadAheadStream {
 public:
  using next_layer_type = Next;
  // What Asio's TLS stream takes its executor from: the socket.
  using lowest_layer_type = std::remove_reference_t<decltype(std::declval<Next&>().socket())>;
  using executor_type = typename Next::executor_type;

  // 256 KiB: a loopback or LAN socket usually holds that much while the
  // reader decrypts; more only lengthens the copy that stays in cache.
  static constexpr size_t kDefaultCapacity = 256 << 10;

  explicit ReadAheadStream(Next next, size_t capacity = kDefaultCapacity)
      : next_(std::move(next)), capacity_(capacity) {}
  ReadAheadStream(ReadAheadStream&&) = default;
  ReadAheadStream& operator=(ReadAheadStream&&) = default;

  executor_type get_executor() noexcept { return next_.get_executor(); }
  Next& next_layer() { return next_; }
  const Next& next_layer() const { return next_; }
  lowest_layer_type& lowest_layer() { return next_.socket(); }

  // Bytes received from the socket that no reader has taken yet.
  size_t Buffered() const { return end_ - begin_; }

  // Receives at most `limit` bytes a call from now on (at least one): a
  // connection under a rate cap keeps what the sender pushes ahead in the
  // socket's own small buffer, where TCP's window can see it.
  void LimitReceive(size_t limit) { limit_ = std::max<size_t>(limit, 1); }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return boost::asio::async_compose<Token, void(boost::system::error_code, size_t)>(
        ReadOp<MutableBuffers>{this, buffers}, token, next_);
  }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return next_.async_write_some(buffers, std::forward<Token>(token));
  }

  template <class MutableBuffers>
  size_t read_some(const MutableBuffers& buffers, boost::system::error_code& ec) {
    ec = {};
    if (Buffered() == 0 && boost::asio::buffer_size(buffers) > 0) {
      size_t n = next_.read_some(Space(), ec);
      if (ec && n == 0) return 0;
      ec = {};
      Filled(n);
    }
    return Take(buffers);
  }
  template <class MutableBuffers>
  size_t read_some(const MutableBuffers& buffers) {
    boost::system::error_code ec;
    size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }
  template <class ConstBuffers>
  size_t write_some(const ConstBuffers& buffers, boost::system::error_code& ec) {
    return next_.write_some(buffers, ec);
  }
  template <class ConstBuffers>
  size_t write_some(const ConstBuffers& buffers) {
    return next_.write_some(buffers);
  }

 private:
  template <class MutableBuffers>
  struct ReadOp {
    ReadAheadStream* self;
    MutableBuffers buffers;
    enum { kStart, kServe, kReceived } state = kStart;

    template <class Self>
    void operator()(Self& op, boost::system::error_code ec = {}, size_t n = 0) {
      switch (state) {
        case kStart:
          if (boost::asio::buffer_size(buffers) == 0) {
            // The TLS engine yields with an empty read; that one must not
            // complete before it returns.
            state = kServe;
            boost::asio::post(self->get_executor(), std::move(op));
            return;
          }
          if (self->Buffered() > 0) {
            // Served at once, on the reader's stack: a trip through the
            // context would cost a reactor poll per record, what this
            // layer is here to save. Every reader of these streams drives
            // them from one thread and only records the outcome in its
            // handler, and the depth is bounded by the records buffered.
            op.complete(ec, self->Take(buffers));
            return;
          }
          state = kReceived;
          self->next_.async_read_some(self->Space(), std::move(op));
          return;
        case kServe:
          op.complete(ec, self->Take(buffers));
          return;
        case kReceived:
          // Bytes that came with an error are served first; the error
          // comes back on the next receive.
          if (ec && n == 0) {
            op.complete(ec, 0);
            return;
          }
          self->Filled(n);
          op.complete(boost::system::error_code(), self->Take(buffers));
          return;
      }
    }
  };

  boost::asio::mutable_buffer Space() {
    if (!data_) data_ = std::make_unique<uint8_t[]>(capacity_);
    begin_ = end_ = 0;
    return boost::asio::buffer(data_.get(), std::min(capacity_, limit_));
  }
  void Filled(size_t n) { end_ = n; }
  template <class MutableBuffers>
  size_t Take(const MutableBuffers& buffers) {
    size_t n = boost::asio::buffer_copy(buffers, boost::asio::buffer(data_.get() + begin_, Buffered()));
    begin_ += n;
    return n;
  }

  Next next_;
  size_t capacity_;
  size_t limit_ = SIZE_MAX;
  std::unique_ptr<uint8_t[]> data_;
  size_t begin_ = 0;
  size_t end_ = 0;
};

// A WebSocket closing over this layer tears down the socket beneath it
// (found by argument lookup, as Beast does for its own streams).
template <class Next>
void teardown(boost::beast::role_type role, ReadAheadStream<Next>& s, boost::system::error_code& ec) {
  teardown(role, s.next_layer(), ec);
}
template <class Next, class Handler>
void async_teardown(boost::beast::role_type role, ReadAheadStream<Next>& s, Handler&& handler) {
  async_teardown(role, s.next_layer(), std::forward<Handler>(handler));
}

}  // namespace nubrix::net
