<?php
// Word counts: 200,000 words taken from a short list by number, counted
// under text keys, then listed by a foreach into one text.
function run() {
  $words = array("apple", "pear", "plum", "fig", "kiwi", "lime", "date", "yuzu");
  $counts = array();
  for ($i = 0; $i < 200000; $i++) {
    $w = $words[$i & 7];
    $counts[$w] = ($counts[$w] ?? 0) + 1;
  }
  $text = "";
  foreach ($counts as $key => $value) {
    $text .= "$key=$value;";
  }
  return $text;
}
echo run(), "\n";
