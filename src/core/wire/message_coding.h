#pragma once

#include "core/wire/control_messages.h"
#include "core/wire/wire_error.h"
#include "platform/bytes.h"

namespace lumi::core {

// The one place that turns a control message into the JSON bytes of a frame payload and back.
//
// Encoding writes one compact JSON object with sorted keys, byte strings as standard base64, and
// absent optionals left out. It never reports an error: a record holding a NaN or infinite number
// encodes to the empty byte string, which the peer fails to decode and ignores.
//
// Decoding is strict about types (an integer field refuses 5.5, a text or an out-of-range value;
// an unsigned field refuses -1; bytes must be valid base64) and lenient about extra keys, which are
// ignored. Any malformed input, invalid UTF-8 included, gives WireError::invalid, never an exception.
// Both directions are safe to call from several threads at once.
class MessageCoding {
  public:
    static Bytes encode(const HelloMessage& message);
    static Bytes encode(const PairingRequiredMessage& message);
    static Bytes encode(const PairingResultMessage& message);
    static Bytes encode(const ReceiverInfo& message);
    static Bytes encode(const StreamStartMessage& message);
    static Bytes encode(const PingMessage& message);
    static Bytes encode(const ReceiverStatsMessage& message);
    static Bytes encode(const ByeMessage& message);
    static Bytes encode(const InputEvent& message);
    static Bytes encode(const CursorMessage& message);

    // Usage: MessageCoding::decode<ReceiverInfo>(payload).
    template <class Message>
    static WireResult<Message> decode(ByteView bytes);
};

extern template WireResult<HelloMessage> MessageCoding::decode<HelloMessage>(ByteView);
extern template WireResult<PairingRequiredMessage> MessageCoding::decode<PairingRequiredMessage>(ByteView);
extern template WireResult<PairingResultMessage> MessageCoding::decode<PairingResultMessage>(ByteView);
extern template WireResult<ReceiverInfo> MessageCoding::decode<ReceiverInfo>(ByteView);
extern template WireResult<StreamStartMessage> MessageCoding::decode<StreamStartMessage>(ByteView);
extern template WireResult<PingMessage> MessageCoding::decode<PingMessage>(ByteView);
extern template WireResult<ReceiverStatsMessage> MessageCoding::decode<ReceiverStatsMessage>(ByteView);
extern template WireResult<ByeMessage> MessageCoding::decode<ByeMessage>(ByteView);
extern template WireResult<InputEvent> MessageCoding::decode<InputEvent>(ByteView);
extern template WireResult<CursorMessage> MessageCoding::decode<CursorMessage>(ByteView);

}  // namespace lumi::core
