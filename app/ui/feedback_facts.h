#pragma once

#include <string>
#include <vector>

#include "app/ui/feedback_mail.h"
#include "platform/sys/net_adapters.h"

// The English name of |code| in an iso-codes table (the JSON text of
// "iso_3166-1.json" with |table| "3166-1", or of "iso_639-2.json" with
// "639-2"), matched on "alpha_2"; |code| itself when the text holds none.
std::string IsoEnglishName(const std::string& json_text, const std::string& table, const std::string& code);

// The connection kinds seen in the adapter list: a point-to-point link up
// (a modem), another adapter with a carrier and an address (a LAN), and a
// proxy when |proxy| is set.
NetworkFlags NetworkFlagsOf(const std::vector<sys::NetAdapter>& adapters, bool proxy);

// This machine's facts for a feedback mail from the user |user_id|.
FeedbackFacts CollectFeedbackFacts(const std::string& user_id);
