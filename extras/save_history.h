#pragma once

class MainWindow;

// The save button: writes the history's exact text to a file the user picks,
// in GB18030 with CR LF line ends.
void saveHistory(MainWindow& window);
