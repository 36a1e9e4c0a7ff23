<?php
// String keys: 20,000 elements written under "k0" to "k19999", then each read
// back by its key and summed.
function run() {
  $table = [];
  for ($i = 0; $i < 20000; $i++) {
    $table["k$i"] = $i;
  }
  $sum = 0;
  for ($i = 0; $i < 20000; $i++) {
    $sum += $table["k$i"];
  }
  return $sum;
}
echo run(), "\n";
