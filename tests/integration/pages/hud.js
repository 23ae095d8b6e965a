// The notice card's test page: its text is the address's fragment.
document.getElementById("card").textContent = decodeURIComponent(window.location.hash.slice(1));
