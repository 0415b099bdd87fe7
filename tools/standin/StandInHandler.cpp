#include "tools/standin/StandInHandler.h"

StandInHandler::StandInHandler(StandInService* service)
    : m_service(service)
{
}

StandInHandler::~StandInHandler() = default;

bool StandInHandler::streamsBody(const StandInRequest&) const
{
    return false;
}

StandInService* StandInHandler::service() const
{
    return m_service;
}
