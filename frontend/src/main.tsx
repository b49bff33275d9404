import { createRoot } from "react-dom/client";
import { App } from "./App";
import { connect } from "./bridge";
import { listsWithin, readLists } from "./lists";
import "./index.css";

// The lists are asked for before React starts. When they come back within a moment, the first
// frame already holds the cards, instead of a frame of the page's chrome and a second one, some
// hundreds of milliseconds later, of cards. A core still starting up only delays the chrome by
// this moment; the page then lists as it always does.
const FIRST_LISTS_WAIT_MS = 250;

const bridge = connect();
listsWithin(readLists(bridge), FIRST_LISTS_WAIT_MS).then((initial) => {
  createRoot(document.getElementById("root")!).render(<App bridge={bridge} initial={initial} />);
});
