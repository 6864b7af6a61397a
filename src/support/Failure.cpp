/*
 * Rethrows the exception being handled to sort it by type; Failure is caught first because it is a
 * std::exception too.
 */
#include "support/Failure.h"

#include "support/SupportTexts.h"

Failure Failure::current()
{
    try {
        throw;
    } catch (const Failure &failure) {
        return failure;
    } catch (const std::exception &error) {
        return Failure(Kind::Platform, QString::fromUtf8(error.what()));
    } catch (...) {
        return Failure(Kind::Platform, SupportTexts::unknownError());
    }
}
