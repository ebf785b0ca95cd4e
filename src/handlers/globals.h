// Start-up order of the handlers' process-wide state: each piece lives
// beside its one owner; initHandlerGlobals creates them once, in a fixed
// order, before the server takes requests.
#pragma once

void initHandlerGlobals();
