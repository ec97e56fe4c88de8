// The answers the server sends the phone, queued per channel, with a wait
// that ends on the answer, on a deadline, or as soon as the link has gone
// down (the server ended), whichever comes first: the same inbox as the
// test harness's, whose client keeps it.
#ifndef TOOLS_GLAZER_CLIENT_LINK_ANSWERS_H_
#define TOOLS_GLAZER_CLIENT_LINK_ANSWERS_H_

#include "common/end_point/testing/answer_inbox.h"

namespace glazer_client {

using LinkAnswers = mosaro_testing::AnswerInbox;

}  // namespace glazer_client

#endif  // TOOLS_GLAZER_CLIENT_LINK_ANSWERS_H_
