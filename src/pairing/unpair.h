#pragma once
// The end of a pairing: the removing machine drops the other one, cuts off what ties them and tells
// it with `unpair`; the other machine drops every entry of the sender and answers `done`. The
// removal here never depends on the other machine's answer.
#include <memory>
#include <string_view>

#include "src/pairing/frame.h"
#include "src/pairing/mod.h"

namespace zelto::pairing {

inline constexpr std::chrono::seconds kUnpairAnswerLimit{5};

// True when the other machine answered `done` within 5 s, or when no entry had that id (a text
// that is no endpoint id matches none); false when it was removed here but the other machine was
// not told. Storage when the list cannot be read or saved (nothing is removed then).
Task<PairingResult<bool>> remove_paired_machine(std::shared_ptr<PairingService> service,
                                                std::string id);
// The receiving side, on a connection whose first message was `unpair`.
Task<void> receive_unpair(std::shared_ptr<PairingService> service, PairingLink link);

}  // namespace zelto::pairing
