#pragma once
// The asynchronous TCP socket of the host protocol: a non-blocking socket whose events arrive
// through the message pump (ProcessMessages.h) of the thread that opened it.
//
// Threads. A socket is used on one thread: the thread that opens it (Connect, Listen or Dup)
// receives its events in that thread's pump and closes and destroys it. A listening socket hands
// an accepted connection to another thread as a bare handle (Accept), and a socket of that
// thread takes it over with Dup; from then on only that thread pumps it.
//
// Events run inside the pump (and inside the calls named below). A handler may Close the
// socket, send, receive and rebind any event, itself included; it must not destroy the socket.
//
// OnDataAvailable is raised from the pump when new bytes have arrived, and again at the next
// pump while a handler keeps taking some but not all of them (bytes that RcvdCount or Receive
// took in themselves, outside the pump, are announced with the next arrival or not at all).
//
// Error codes in events and LastError are errno values (ECONNREFUSED, ECONNRESET, ...).
//
// Reception. Arrived bytes are moved from the system into the socket's own buffer by the pump
// and by RcvdCount, Receive and SleepUntilReadable, so RcvdCount is exact without pumping.
// When the peer closes, the state turns to wsClosed at once (even inside a wait that does not
// pump), the bytes that arrived before the close stay readable, and OnChangeState and
// OnSessionClosed follow at the next pump of the socket's thread (or inside Close, whichever is
// first). Close discards what was not read.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QSocketNotifier;

namespace platform {

using TSocket = int;
constexpr TSocket kInvalidSocket = -1;

// The states and their numbers as the socket suite had them.
enum TSocketState {
  wsInvalidState = 0,
  wsOpened = 1,
  wsBound = 2,
  wsConnecting = 3,
  wsSocksConnected = 4,  // never entered here: no proxy support
  wsConnected = 5,
  wsAccepting = 6,  // never entered here: Accept keeps the listening state
  wsListening = 7,
  wsClosed = 8,
};

enum TSocketLingerOnOff { wsLingerOff, wsLingerOn, wsLingerNoSet };

class TWSocket {
 public:
  using TChangeStateEvent = std::function<void(TWSocket* Sender, TSocketState OldState, TSocketState NewState)>;
  using TSessionEvent = std::function<void(TWSocket* Sender, int ErrCode)>;
  using TNotifyEvent = std::function<void(TWSocket* Sender)>;

  TWSocket();
  virtual ~TWSocket();  // closes without events and without flushing
  TWSocket(const TWSocket&) = delete;
  TWSocket& operator=(const TWSocket&) = delete;

  // --- settings, read when the socket opens ---
  std::string Addr = "127.0.0.1";  // IPv4 address or name: remote for Connect, local for Listen
  std::string Port = "0";          // decimal; Listen on "0" takes a free port (see GetXPort)
  std::string Proto = "tcp";       // only "tcp"
  // The socket suite's thread mode. Kept for the callers' settings: here every socket's events
  // arrive through the pump of the thread that opened it, whatever the mode.
  bool MultiThreaded = false;
  TSocketLingerOnOff LingerOnOff = wsLingerNoSet;  // NoSet keeps the system's graceful close
  int LingerTimeout = 0;                           // seconds, for wsLingerOn
  int FlushTimeout = 60;                           // seconds Close waits for buffered sends to go out; 0: no wait
  bool ReuseAddr = false;                          // SO_REUSEADDR on Listen
  int ListenBacklog = 128;

  // --- events ---
  TChangeStateEvent OnChangeState;
  TSessionEvent OnDataAvailable;     // new bytes are waiting (pump only)
  TSessionEvent OnSessionAvailable;  // listening: a connection waits for Accept
  TSessionEvent OnSessionConnected;  // Connect finished: ErrCode 0, or why it failed
  TSessionEvent OnSessionClosed;     // a connecting or connected session ended
  TNotifyEvent OnError;              // an operation failed at once; see LastError

  // Starts connecting to Addr:Port: wsOpened, wsConnecting, later wsConnected with
  // OnSessionConnected(0), or OnSessionConnected(error) then wsClosed and
  // OnSessionClosed(error) (a refused port reports at the next pump). False, with OnError,
  // when it cannot start (bad address, port or protocol; socket not closed).
  bool Connect();

  // Binds Addr:Port and listens: wsOpened, wsBound, wsListening, all before it returns. False,
  // with OnError and the state back at wsClosed, when the address cannot be bound.
  bool Listen();

  // Listening: takes the waiting connection and returns its handle (kInvalidSocket when none
  // waits). The handle belongs to the caller until a socket takes it with Dup. OnSessionAvailable
  // is raised again only after Accept has been called.
  TSocket Accept();

  // Takes over an accepted connection on the calling thread: wsConnected at once.
  bool Dup(TSocket handle);

  // Takes all `size` bytes: what the system does not take now is buffered and sent by the pump.
  // -1 with OnError when the socket is not connected or the connection has broken.
  int Send(const void* data, int size);

  // Copies up to `size` waiting bytes into `buffer` and returns how many (0 when none wait).
  int Receive(void* buffer, int size);

  // Bytes waiting to be received.
  int RcvdCount();

  // The bytes already taken into the socket's own buffer: RcvdCount without asking the system.
  // Enough for a wait that sleeps through SleepUntilReadable, which takes in what arrives.
  int BufferedCount() const { return static_cast<int>(Buffered()); }

  // Closes at once (after waiting up to FlushTimeout for buffered sends): wsClosed on return,
  // with OnChangeState and, for a session, OnSessionClosed. Nothing happens when closed.
  void Close();

  TSocketState State() const { return state_; }
  int LastError() const { return lastError_; }
  TSocket HSocket() const { return handle_; }
  std::string GetPeerAddr() const { return peerAddr_; }  // dotted address of the peer
  std::string GetXPort() const;                          // the local port, e.g. after Listen on "0"; "" when closed

  // For waits that must not run events: blocks the calling thread until bytes or the close
  // arrive on this connected socket or `ceiling` has passed, and takes what arrived into the
  // socket's buffer. Runs no event. Sleeps for `ceiling` when the socket is not connected.
  void SleepUntilReadable(std::chrono::milliseconds ceiling);

 private:
  bool Fail(int error);
  bool OpenHandle();
  void FailOpen(int error);
  void PrepareNotifiers();
  void ApplyConnectedOptions();
  void ChangeState(TSocketState newState);
  bool Raise(const TSessionEvent& event, int errCode);

  void ReadReady();
  void AnnounceData(bool fresh);
  void WriteReady();
  void CompleteConnect();
  size_t FillReceiveBuffer();
  void TakeArrivedOutsidePump();
  long SendNow(const char* bytes, size_t count);
  bool SendBuffered();  // false when the connection broke
  void FlushBeforeClose();
  void NoticePeerClose(int error);
  void FinishPeerClose();
  void ReleaseHandle();
  void MakeRoomToReceive();
  size_t Buffered() const { return receivedEnd_ - receivedPos_; }
  size_t Unsent() const { return unsent_.size() - unsentPos_; }

  TSocket handle_ = kInvalidSocket;
  TSocketState state_ = wsClosed;
  int lastError_ = 0;
  std::string peerAddr_;

  // Made on the thread that opens the socket and reused for every connection it makes.
  std::unique_ptr<QSocketNotifier> readNotifier_;   // data and close; listening: connections
  std::unique_ptr<QSocketNotifier> writeNotifier_;  // connect finished; room for buffered sends

  std::vector<char> received_;  // unread bytes are [receivedPos_, receivedEnd_)
  size_t receivedPos_ = 0;
  size_t receivedEnd_ = 0;
  std::vector<char> unsent_;
  size_t unsentPos_ = 0;

  bool peerClosed_ = false;  // close noticed; its events are still to be raised
  int peerCloseError_ = 0;
  bool unannounced_ = false;   // bytes taken in outside the pump, not yet announced
  bool reannouncing_ = false;  // a job to announce the bytes a handler left is posted

  std::shared_ptr<bool> alive_;  // false once destroyed, for code that runs after a handler
};

}  // namespace platform
