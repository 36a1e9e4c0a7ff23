#include "zelkErrors.h"

#include "zelkMessages.h"

namespace zelk {

// Qualified: inside the class, Message names the inherited accessor.
ESilentAbort::ESilentAbort() : Exception(zelk::Message(TMessageId::OperationAborted)) {}

}  // namespace zelk
