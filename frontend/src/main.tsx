import { createRoot } from "react-dom/client";
import { App } from "./App";
import { connect } from "./bridge";
import "./index.css";

createRoot(document.getElementById("root")!).render(<App bridge={connect()} />);
