#pragma once
// The window's checkable action "Update all selected ports at once", kept in
// the user's settings (organisation "Korvane", application "VaroLoader"). When
// checked, the update run gives every selected port its own session at once
// and a detection probes every port at once.
namespace varo {

// False when never set or when the settings cannot be read.
bool GetPortsAtOnce();
void SetPortsAtOnce(bool on);

}  // namespace varo
