// The updater's utilities: version records, command runner and shared helpers.
#pragma once
