#pragma once

class MainWindow;

// Probes every host number of the own /24 and lists the names of those that answer;
// cancellable between hosts with the cancel button or Esc.
void refreshComputerList(MainWindow& window);

// The computer list's selection: the chosen name becomes the target.
void copySelectionToTarget(MainWindow& window);
