// Stands in for the editor bundle until the front end is built into this set.
document.getElementById("app").textContent = "Kivora知识库";
