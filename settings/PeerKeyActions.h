#pragma once

#include <optional>
#include <string>

#include "IdentityKey.h"
#include "PeerKeyFile.h"

// What the address book dialog asks of the running program about keys: the
// program's exchange answers with its own key folder, address book and mail.
class PeerKeyActions {
 public:
  virtual ~PeerKeyActions() = default;
  // Sends the own key to `peer`; true when the server took the mail.
  virtual bool OfferKey(const std::string& peer) = 0;
  // The key pair of the own address, made on first use; null when it can be
  // neither read nor made, with `problem` (when given) saying why.
  virtual const IdentityKey* OwnKey(std::string* problem) = 0;
  // Trusts the key of `peer` whose safety number with the own key is
  // `typedNumber`; nothing when the own key is unusable (see OwnKey).
  virtual std::optional<KeyConfirmation> ConfirmKey(const std::string& peer,
                                                    const std::string& typedNumber,
                                                    std::string* problem) = 0;
};
