/*
 * Packs trace events into fixed records of 14 bytes and those into Base64 text, and back again.
 * Encoding runs from EncodeTraceEvents through PutEvent and PutInt to Base64; decoding takes the
 * same steps in reverse and checks each one, throwing EWorkerError on a bad block. PutEvent and
 * GetEvent have to agree on the layout: kind at byte 0, flags at 1, positions at 2 and 4, values
 * at 6 and 10.
 */
#include "lab/worker/TraceEvents.h"

#include <algorithm>

#include "lab/worker/Protocol.h"

namespace sortbench::lab {
namespace {

// One event on the wire: kind, held flags, two 16-bit positions, two values.
constexpr std::size_t kEventBytes = 14;

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string Base64(const std::string& Bytes) {
  std::string Text;
  Text.reserve((Bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < Bytes.size(); i += 3) {
    const std::size_t Have = std::min<std::size_t>(3, Bytes.size() - i);
    uint32_t Word = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      // The bytes absent from the last group count as zero bits. The cast to unsigned char keeps a
      // byte above 127 from spreading its sign over the word.
      Word = Word << 8 | (k < Have ? static_cast<unsigned char>(Bytes[i + k]) : 0u);
    }
    for (std::size_t k = 0; k < 4; ++k) {
      // Have bytes need Have + 1 characters, the rest is padding. A single event of 14 bytes ends
      // in a group of 2 bytes, written as three characters and one "=".
      Text += k <= Have ? kBase64[(Word >> (18 - 6 * k)) & 63] : '=';
    }
  }
  return Text;
}

std::string FromBase64(const std::string& Text) {
  if (Text.size() % 4 != 0) {
    throw EWorkerError("malformed event block");
  }
  std::string Bytes;
  Bytes.reserve(Text.size() / 4 * 3);
  for (std::size_t i = 0; i < Text.size(); i += 4) {
    uint32_t Word = 0;
    int Pad = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const char Char = Text[i + k];
      const char* At = std::find(kBase64, kBase64 + 64, Char);
      // Padding counts only in the last two places of the last group. Elsewhere "=" is not in the
      // alphabet and is refused below, as is a character after padding, such as the C in "AB=C".
      if (Char == '=' && k >= 2 && i + 4 == Text.size()) {
        ++Pad;
        Word <<= 6;
        continue;
      }
      if (At == kBase64 + 64 || Pad > 0) {
        throw EWorkerError("malformed event block");
      }
      Word = Word << 6 | static_cast<uint32_t>(At - kBase64);
    }
    for (int k = 0; k < 3 - Pad; ++k) {
      Bytes += static_cast<char>((Word >> (16 - 8 * k)) & 0xff);
    }
  }
  return Bytes;
}

// Writes the low byte first, whatever the machine's own order. With Size 2 only the low 16 bits
// are kept, so a position has to fit int16 to come back unchanged.
void PutInt(std::string& Bytes, int32_t Value, int Size) {
  const auto Bits = static_cast<uint32_t>(Value);
  for (int k = 0; k < Size; ++k) {
    Bytes += static_cast<char>((Bits >> (8 * k)) & 0xff);
  }
}

int32_t GetInt(const std::string& Bytes, std::size_t At, int Size) {
  uint32_t Bits = 0;
  for (int k = 0; k < Size; ++k) {
    Bits |= uint32_t{static_cast<unsigned char>(Bytes[At + static_cast<std::size_t>(k)])}
            << (8 * k);
  }
  if (Size == 2) {
    return static_cast<int16_t>(static_cast<uint16_t>(Bits));  // positions: -1 stays -1
  }
  return static_cast<int32_t>(Bits);
}

void PutEvent(std::string& Bytes, const TTraceEvent& Event) {
  TTracePlace First, Second;
  int32_t A = 0, B = 0;
  switch (Event.Kind()) {
    case TTraceEventKind::Compare:
      First = Event.First();
      Second = Event.Second();
      A = Event.FirstValue();
      B = Event.SecondValue();
      break;
    case TTraceEventKind::Store:
      First = TTracePlace::InArray(Event.Position());
      Second = Event.Source();
      A = Event.Value();
      B = Event.Replaced();
      break;
    case TTraceEventKind::Push:
    // The range travels in the two value fields. Both places keep their defaults, which GetEvent
    // does not use for these kinds.
    case TTraceEventKind::Take:
      A = Event.Range().Left;
      B = Event.Range().Right;
      break;
  }
  Bytes += static_cast<char>(Event.Kind());
  Bytes += static_cast<char>((First.Held ? 1 : 0) | (Second.Held ? 2 : 0));
  PutInt(Bytes, First.Position, 2);
  PutInt(Bytes, Second.Position, 2);
  PutInt(Bytes, A, 4);
  PutInt(Bytes, B, 4);
}

TTraceEvent GetEvent(const std::string& Bytes, std::size_t At, std::size_t Size) {
  const auto Kind = static_cast<unsigned char>(Bytes[At]);
  const auto Flags = static_cast<unsigned char>(Bytes[At + 1]);
  const TTracePlace First{GetInt(Bytes, At + 2, 2), (Flags & 1) != 0};
  const TTracePlace Second{GetInt(Bytes, At + 4, 2), (Flags & 2) != 0};
  const int32_t A = GetInt(Bytes, At + 6, 4);
  const int32_t B = GetInt(Bytes, At + 10, 4);
  // For an input of 5 elements position 4 is the last one allowed. kNoPosition passes only for a
  // held value, which need not come from a place in the array.
  const auto Inside = [Size](const TTracePlace& Place) {
    return Place.Position >= kNoPosition && Place.Position < static_cast<int32_t>(Size) &&
           (Place.Held || Place.Position != kNoPosition);
  };
  switch (static_cast<TTraceEventKind>(Kind)) {
    case TTraceEventKind::Compare:
      if (Kind <= 3 && Inside(First) && Inside(Second))
        return TTraceEvent::Compare(First, A, Second, B);
      break;
    case TTraceEventKind::Store:
      if (!First.Held && Inside(First) && Inside(Second))
        return TTraceEvent::Store(First.Position, Second, A, B);
      break;
    case TTraceEventKind::Push:
      return TTraceEvent::Push(TSortRange{A, B});
    case TTraceEventKind::Take:
      return TTraceEvent::Take(TSortRange{A, B});
  }
  throw EWorkerError("malformed trace event");
}

}  // namespace

std::string EncodeTraceEvents(const TTraceEventList& Events, int64_t From, int64_t Count) {
  // The last block may be short: of 70000 events, From 65536 leaves 4464, or 62496 bytes. A From
  // past the end gives an empty block.
  const int64_t To = std::min(Events.Size(), From + Count);
  std::string Bytes;
  Bytes.reserve(static_cast<std::size_t>(std::max<int64_t>(0, To - From)) * kEventBytes);
  for (int64_t i = From; i < To; ++i) {
    PutEvent(Bytes, Events[i]);
  }
  return Base64(Bytes);
}

void DecodeTraceEvents(const std::string& Text, std::size_t InputSize, TTraceEventList& Into) {
  const std::string Bytes = FromBase64(Text);
  if (Bytes.size() % kEventBytes != 0)
    throw EWorkerError("malformed event block");
  // The size check above lets GetEvent read 14 bytes at each At without looking at the end. When a
  // later event is refused, the ones before it are already in Into.
  for (std::size_t At = 0; At < Bytes.size(); At += kEventBytes) {
    Into.Add(GetEvent(Bytes, At, InputSize));
  }
}

}  // namespace sortbench::lab
